<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL" sourcelanguage="en_US">
<context>
    <name>CDictDlg</name>
    <message>
        <source>The rules were not saved: the lexicon could not be loaded.</source>
        <translation>Reguły nie zostały zapisane: nie udało się wczytać leksykonu.</translation>
    </message>
    <message>
        <source>These values could not be written: %1.</source>
        <translation>Nie udało się zapisać tych wartości: %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: this voice has no user lexicon.</source>
        <translation>Reguły nie zostały zapisane: ten głos nie ma leksykonu użytkownika.</translation>
    </message>
    <message>
        <source>The rules were not saved: the folder %1 cannot be made.</source>
        <translation>Reguły nie zostały zapisane: nie można utworzyć folderu %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: %1</source>
        <translation>Reguły nie zostały zapisane: %1</translation>
    </message>
    <message>
        <source>Warning!</source>
        <translation>Uwaga!</translation>
    </message>
    <message>
        <source>Some of your changes could not be saved:</source>
        <translation>Nie udało się zapisać części zmian:</translation>
    </message>
    <message>
        <source>Are you sure you want to restore default settings?
All your changes in lexicons will be lost.</source>
        <translation>Czy na pewno przywrócić ustawienia domyślne?
Wszystkie zmiany w leksykonach zostaną utracone.</translation>
    </message>
    <message>
        <source>The entered rule is already on the list!</source>
        <translation>Wprowadzona reguła jest już na liście!</translation>
    </message>
</context>
<context>
    <name>QDictSimpleRulesModel</name>
    <message>
        <source>From</source>
        <translation>Z</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Na</translation>
    </message>
</context>
<context>
    <name>dictDlg</name>
    <message>
        <source>TAVRO</source>
        <translation>TAVRO</translation>
    </message>
    <message>
        <source>Lexicon</source>
        <translation>Leksykon</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>About voice</source>
        <translation>O głosie</translation>
    </message>
    <message>
        <source>&amp;Exceptions</source>
        <translation>&amp;Wyjątki</translation>
    </message>
    <message>
        <source>Change:</source>
        <translation>Zmiana:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Z:</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Dodaj</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>Na:</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Usuń</translation>
    </message>
    <message>
        <source>Chan&amp;ge</source>
        <translation>&amp;Zmień</translation>
    </message>
    <message>
        <source>&amp;Ignored expressions</source>
        <translation>Po&amp;mijane wyrażenia</translation>
    </message>
    <message>
        <source>Ignored expressions</source>
        <translation>Pomijane wyrażenia</translation>
    </message>
    <message>
        <source>Characters to ignore</source>
        <translation>Znaki do pominięcia</translation>
    </message>
    <message>
        <source>-    Dash</source>
        <translation>-    Łącznik</translation>
    </message>
    <message>
        <source>()[] Brackets</source>
        <translation>()[] Nawiasy</translation>
    </message>
    <message>
        <source>{}   Braces</source>
        <translation>{}   Nawiasy klamrowe</translation>
    </message>
    <message>
        <source>~    Tilde</source>
        <translation>~    Tylda</translation>
    </message>
    <message>
        <source>'`   Apostrophe, accent mark</source>
        <translation>'`   Apostrof, akcent</translation>
    </message>
    <message>
        <source>&lt;&gt;   Less, greater</source>
        <translation>&lt;&gt;   Mniejszy, większy</translation>
    </message>
    <message>
        <source>\/   Slashes</source>
        <translation>\/   Ukośniki</translation>
    </message>
    <message>
        <source>Ad&amp;vanced</source>
        <translation>Za&amp;awansowane</translation>
    </message>
    <message>
        <source>&amp;PLS</source>
        <translation>&amp;PLS</translation>
    </message>
    <message>
        <source>A PLS lexicon location is either an absolute file path, such as /home/user/lexicons/names.pls, or a URL, such as https://www.example.com/lexicons/names.pls.</source>
        <translation>Położenie leksykonu PLS to bezwzględna ścieżka pliku, na przykład /home/user/lexicons/names.pls, albo adres URL, na przykład https://www.example.com/lexicons/names.pls.</translation>
    </message>
    <message>
        <source>Pause between sentences</source>
        <translation>Przerwa między zdaniami</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normalna</translation>
    </message>
    <message>
        <source>Long</source>
        <translation>Długa</translation>
    </message>
    <message>
        <source>Custom [ms]</source>
        <translation>Własna [ms]</translation>
    </message>
    <message>
        <source>Pause between paragraphs</source>
        <translation>Przerwa między akapitami</translation>
    </message>
    <message>
        <source>Voice: %1, %2 Version: %3, Vendor: Tavro Speech Ltd.</source>
        <translation>Głos: %1, %2 Wersja: %3, Producent: Tavro Speech Ltd.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voice:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Vendor:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Głos:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Wersja:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Producent:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Questions, problems or comments? Visit &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; or write to &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Pytania, problemy lub uwagi? Odwiedź &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; albo napisz na adres &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>© 2024 Tavro Speech Ltd. All rights reserved.</source>
        <translation>© 2024 Tavro Speech Ltd. Wszelkie prawa zastrzeżone.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>Pomo&amp;c</translation>
    </message>
    <message>
        <source>  &amp;Restore defaults...  </source>
        <translation>  P&amp;rzywróć domyślne...  </translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Anuluj</translation>
    </message>
    <message>
        <source>Appl&amp;y</source>
        <translation>Za&amp;stosuj</translation>
    </message>
</context>
</TS>
