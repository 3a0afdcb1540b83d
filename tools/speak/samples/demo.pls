<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         alphabet="x-sampa" xml:lang="en-US">
  <lexeme>
    <grapheme>TAVRO</grapheme>
    <alias>tavro</alias>
  </lexeme>
  <lexeme>
    <grapheme>Zyx</grapheme>
    <phoneme>z I k s</phoneme>
  </lexeme>
</lexicon>
