<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>CDictDlg</name>
    <message>
        <source>The rules were not saved: the lexicon could not be loaded.</source>
        <translation>Las reglas no se guardaron: no se pudo cargar el léxico.</translation>
    </message>
    <message>
        <source>These values could not be written: %1.</source>
        <translation>No se pudieron escribir estos valores: %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: this voice has no user lexicon.</source>
        <translation>Las reglas no se guardaron: esta voz no tiene léxico de usuario.</translation>
    </message>
    <message>
        <source>The rules were not saved: the folder %1 cannot be made.</source>
        <translation>Las reglas no se guardaron: no se puede crear la carpeta %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: %1</source>
        <translation>Las reglas no se guardaron: %1</translation>
    </message>
    <message>
        <source>Warning!</source>
        <translation>¡Atención!</translation>
    </message>
    <message>
        <source>Some of your changes could not be saved:</source>
        <translation>Algunos de sus cambios no se pudieron guardar:</translation>
    </message>
    <message>
        <source>Are you sure you want to restore default settings?
All your changes in lexicons will be lost.</source>
        <translation>¿Seguro que desea restablecer la configuración predeterminada?
Se perderán todos sus cambios en los léxicos.</translation>
    </message>
    <message>
        <source>The entered rule is already on the list!</source>
        <translation>¡La regla introducida ya está en la lista!</translation>
    </message>
</context>
<context>
    <name>QDictSimpleRulesModel</name>
    <message>
        <source>From</source>
        <translation>De</translation>
    </message>
    <message>
        <source>To</source>
        <translation>A</translation>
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
        <translation>Léxico</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>About voice</source>
        <translation>Acerca de la voz</translation>
    </message>
    <message>
        <source>&amp;Exceptions</source>
        <translation>&amp;Excepciones</translation>
    </message>
    <message>
        <source>Change:</source>
        <translation>Cambiar:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>De:</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Añadir</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>A:</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>E&amp;liminar</translation>
    </message>
    <message>
        <source>Chan&amp;ge</source>
        <translation>&amp;Cambiar</translation>
    </message>
    <message>
        <source>&amp;Ignored expressions</source>
        <translation>Expresiones &amp;ignoradas</translation>
    </message>
    <message>
        <source>Ignored expressions</source>
        <translation>Expresiones ignoradas</translation>
    </message>
    <message>
        <source>Characters to ignore</source>
        <translation>Caracteres que se ignoran</translation>
    </message>
    <message>
        <source>-    Dash</source>
        <translation>-    Guion</translation>
    </message>
    <message>
        <source>()[] Brackets</source>
        <translation>()[] Paréntesis, corchetes</translation>
    </message>
    <message>
        <source>{}   Braces</source>
        <translation>{}   Llaves</translation>
    </message>
    <message>
        <source>~    Tilde</source>
        <translation>~    Virgulilla</translation>
    </message>
    <message>
        <source>'`   Apostrophe, accent mark</source>
        <translation>'`   Apóstrofo, acento</translation>
    </message>
    <message>
        <source>&lt;&gt;   Less, greater</source>
        <translation>&lt;&gt;   Menor, mayor</translation>
    </message>
    <message>
        <source>\/   Slashes</source>
        <translation>\/   Barras</translation>
    </message>
    <message>
        <source>Ad&amp;vanced</source>
        <translation>A&amp;vanzado</translation>
    </message>
    <message>
        <source>&amp;PLS</source>
        <translation>&amp;PLS</translation>
    </message>
    <message>
        <source>A PLS lexicon location is either an absolute file path, such as /home/user/lexicons/names.pls, or a URL, such as https://www.example.com/lexicons/names.pls.</source>
        <translation>La ubicación de un léxico PLS es una ruta absoluta de archivo, como /home/user/lexicons/names.pls, o una URL, como https://www.example.com/lexicons/names.pls.</translation>
    </message>
    <message>
        <source>Pause between sentences</source>
        <translation>Pausa entre oraciones</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Long</source>
        <translation>Larga</translation>
    </message>
    <message>
        <source>Custom [ms]</source>
        <translation>Personalizada [ms]</translation>
    </message>
    <message>
        <source>Pause between paragraphs</source>
        <translation>Pausa entre párrafos</translation>
    </message>
    <message>
        <source>Voice: %1, %2 Version: %3, Vendor: Tavro Speech Ltd.</source>
        <translation>Voz: %1, %2 Versión: %3, Fabricante: Tavro Speech Ltd.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voice:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Vendor:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voz:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Versión:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Fabricante:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Questions, problems or comments? Visit &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; or write to &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;¿Preguntas, problemas o comentarios? Visite &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; o escriba a &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>© 2024 Tavro Speech Ltd. All rights reserved.</source>
        <translation>© 2024 Tavro Speech Ltd. Todos los derechos reservados.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;yuda</translation>
    </message>
    <message>
        <source>  &amp;Restore defaults...  </source>
        <translation>  &amp;Restablecer valores predeterminados...  </translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>Acep&amp;tar</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>Ca&amp;ncelar</translation>
    </message>
    <message>
        <source>Appl&amp;y</source>
        <translation>Apli&amp;car</translation>
    </message>
</context>
</TS>
