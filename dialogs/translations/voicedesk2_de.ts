<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>CDictDlg</name>
    <message>
        <source>The rules were not saved: the lexicon could not be loaded.</source>
        <translation>Die Regeln wurden nicht gespeichert: Das Lexikon konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>These values could not be written: %1.</source>
        <translation>Diese Werte konnten nicht geschrieben werden: %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: this voice has no user lexicon.</source>
        <translation>Die Regeln wurden nicht gespeichert: Diese Stimme hat kein Benutzerlexikon.</translation>
    </message>
    <message>
        <source>The rules were not saved: the folder %1 cannot be made.</source>
        <translation>Die Regeln wurden nicht gespeichert: Der Ordner %1 kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>The rules were not saved: %1</source>
        <translation>Die Regeln wurden nicht gespeichert: %1</translation>
    </message>
    <message>
        <source>Warning!</source>
        <translation>Warnung!</translation>
    </message>
    <message>
        <source>Some of your changes could not be saved:</source>
        <translation>Einige Ihrer Änderungen konnten nicht gespeichert werden:</translation>
    </message>
    <message>
        <source>Are you sure you want to restore default settings?
All your changes in lexicons will be lost.</source>
        <translation>Möchten Sie die Standardeinstellungen wirklich wiederherstellen?
Alle Ihre Änderungen in den Lexika gehen verloren.</translation>
    </message>
    <message>
        <source>The entered rule is already on the list!</source>
        <translation>Die eingegebene Regel steht bereits in der Liste!</translation>
    </message>
</context>
<context>
    <name>QDictSimpleRulesModel</name>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Nach</translation>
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
        <translation>Lexikon</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>About voice</source>
        <translation>Über die Stimme</translation>
    </message>
    <message>
        <source>&amp;Exceptions</source>
        <translation>A&amp;usnahmen</translation>
    </message>
    <message>
        <source>Change:</source>
        <translation>Ändern:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Von:</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>Hinzu&amp;fügen</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>Nach:</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>Chan&amp;ge</source>
        <translation>Ä&amp;ndern</translation>
    </message>
    <message>
        <source>&amp;Ignored expressions</source>
        <translation>&amp;Ignorierte Ausdrücke</translation>
    </message>
    <message>
        <source>Ignored expressions</source>
        <translation>Ignorierte Ausdrücke</translation>
    </message>
    <message>
        <source>Characters to ignore</source>
        <translation>Zu ignorierende Zeichen</translation>
    </message>
    <message>
        <source>-    Dash</source>
        <translation>-    Bindestrich</translation>
    </message>
    <message>
        <source>()[] Brackets</source>
        <translation>()[] Klammern</translation>
    </message>
    <message>
        <source>{}   Braces</source>
        <translation>{}   Geschweifte Klammern</translation>
    </message>
    <message>
        <source>~    Tilde</source>
        <translation>~    Tilde</translation>
    </message>
    <message>
        <source>'`   Apostrophe, accent mark</source>
        <translation>'`   Apostroph, Akzentzeichen</translation>
    </message>
    <message>
        <source>&lt;&gt;   Less, greater</source>
        <translation>&lt;&gt;   Kleiner, größer</translation>
    </message>
    <message>
        <source>\/   Slashes</source>
        <translation>\/   Schrägstriche</translation>
    </message>
    <message>
        <source>Ad&amp;vanced</source>
        <translation>&amp;Erweitert</translation>
    </message>
    <message>
        <source>&amp;PLS</source>
        <translation>&amp;PLS</translation>
    </message>
    <message>
        <source>A PLS lexicon location is either an absolute file path, such as /home/user/lexicons/names.pls, or a URL, such as https://www.example.com/lexicons/names.pls.</source>
        <translation>Ein PLS-Lexikon wird entweder mit einem absoluten Dateipfad angegeben, etwa /home/user/lexicons/names.pls, oder mit einer URL, etwa https://www.example.com/lexicons/names.pls.</translation>
    </message>
    <message>
        <source>Pause between sentences</source>
        <translation>Pause zwischen Sätzen</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Long</source>
        <translation>Lang</translation>
    </message>
    <message>
        <source>Custom [ms]</source>
        <translation>Eigene [ms]</translation>
    </message>
    <message>
        <source>Pause between paragraphs</source>
        <translation>Pause zwischen Absätzen</translation>
    </message>
    <message>
        <source>Voice: %1, %2 Version: %3, Vendor: Tavro Speech Ltd.</source>
        <translation>Stimme: %1, %2 Version: %3, Hersteller: Tavro Speech Ltd.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voice:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Vendor:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Stimme:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Hersteller:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Questions, problems or comments? Visit &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; or write to &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Fragen, Probleme oder Anmerkungen? Besuchen Sie &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; oder schreiben Sie an &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>© 2024 Tavro Speech Ltd. All rights reserved.</source>
        <translation>© 2024 Tavro Speech Ltd. Alle Rechte vorbehalten.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>  &amp;Restore defaults...  </source>
        <translation>  &amp;Standard wiederherstellen...  </translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>Abbre&amp;chen</translation>
    </message>
    <message>
        <source>Appl&amp;y</source>
        <translation>&amp;Übernehmen</translation>
    </message>
</context>
</TS>
