<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>CDictDlg</name>
    <message>
        <source>The rules were not saved: the lexicon could not be loaded.</source>
        <translation>Les règles n’ont pas été enregistrées : le lexique n’a pas pu être chargé.</translation>
    </message>
    <message>
        <source>These values could not be written: %1.</source>
        <translation>Ces valeurs n’ont pas pu être écrites : %1.</translation>
    </message>
    <message>
        <source>The rules were not saved: this voice has no user lexicon.</source>
        <translation>Les règles n’ont pas été enregistrées : cette voix n’a pas de lexique utilisateur.</translation>
    </message>
    <message>
        <source>The rules were not saved: the folder %1 cannot be made.</source>
        <translation>Les règles n’ont pas été enregistrées : le dossier %1 ne peut pas être créé.</translation>
    </message>
    <message>
        <source>The rules were not saved: %1</source>
        <translation>Les règles n’ont pas été enregistrées : %1</translation>
    </message>
    <message>
        <source>Warning!</source>
        <translation>Attention !</translation>
    </message>
    <message>
        <source>Some of your changes could not be saved:</source>
        <translation>Certaines de vos modifications n’ont pas pu être enregistrées :</translation>
    </message>
    <message>
        <source>Are you sure you want to restore default settings?
All your changes in lexicons will be lost.</source>
        <translation>Voulez-vous vraiment rétablir les paramètres par défaut ?
Toutes vos modifications des lexiques seront perdues.</translation>
    </message>
    <message>
        <source>The entered rule is already on the list!</source>
        <translation>La règle saisie figure déjà dans la liste !</translation>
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
        <translation>Vers</translation>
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
        <translation>Lexique</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>About voice</source>
        <translation>À propos de la voix</translation>
    </message>
    <message>
        <source>&amp;Exceptions</source>
        <translation>&amp;Exceptions</translation>
    </message>
    <message>
        <source>Change:</source>
        <translation>Modifier :</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>De :</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Ajouter</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>Vers :</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Supprimer</translation>
    </message>
    <message>
        <source>Chan&amp;ge</source>
        <translation>&amp;Modifier</translation>
    </message>
    <message>
        <source>&amp;Ignored expressions</source>
        <translation>Expressions &amp;ignorées</translation>
    </message>
    <message>
        <source>Ignored expressions</source>
        <translation>Expressions ignorées</translation>
    </message>
    <message>
        <source>Characters to ignore</source>
        <translation>Caractères à ignorer</translation>
    </message>
    <message>
        <source>-    Dash</source>
        <translation>-    Tiret</translation>
    </message>
    <message>
        <source>()[] Brackets</source>
        <translation>()[] Parenthèses, crochets</translation>
    </message>
    <message>
        <source>{}   Braces</source>
        <translation>{}   Accolades</translation>
    </message>
    <message>
        <source>~    Tilde</source>
        <translation>~    Tilde</translation>
    </message>
    <message>
        <source>'`   Apostrophe, accent mark</source>
        <translation>'`   Apostrophe, accent grave</translation>
    </message>
    <message>
        <source>&lt;&gt;   Less, greater</source>
        <translation>&lt;&gt;   Inférieur, supérieur</translation>
    </message>
    <message>
        <source>\/   Slashes</source>
        <translation>\/   Barres obliques</translation>
    </message>
    <message>
        <source>Ad&amp;vanced</source>
        <translation>A&amp;vancé</translation>
    </message>
    <message>
        <source>&amp;PLS</source>
        <translation>&amp;PLS</translation>
    </message>
    <message>
        <source>A PLS lexicon location is either an absolute file path, such as /home/user/lexicons/names.pls, or a URL, such as https://www.example.com/lexicons/names.pls.</source>
        <translation>L’emplacement d’un lexique PLS est soit un chemin de fichier absolu, par exemple /home/user/lexicons/names.pls, soit une URL, par exemple https://www.example.com/lexicons/names.pls.</translation>
    </message>
    <message>
        <source>Pause between sentences</source>
        <translation>Pause entre les phrases</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normale</translation>
    </message>
    <message>
        <source>Long</source>
        <translation>Longue</translation>
    </message>
    <message>
        <source>Custom [ms]</source>
        <translation>Personnalisée [ms]</translation>
    </message>
    <message>
        <source>Pause between paragraphs</source>
        <translation>Pause entre les paragraphes</translation>
    </message>
    <message>
        <source>Voice: %1, %2 Version: %3, Vendor: Tavro Speech Ltd.</source>
        <translation>Voix : %1, %2 Version : %3, Éditeur : Tavro Speech Ltd.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voice:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Vendor:&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;table border="0" align="center" cellspacing="2" cellpadding="0"&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Voix :&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %1&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;
%3
&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Version :&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; %2&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;&lt;p align="right" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt; font-weight:600;"&gt;Éditeur :&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;td&gt;&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:10pt;"&gt; &lt;a href="https://www.tavro-speech.example/"&gt;Tavro Speech Ltd.&lt;/a&gt;&lt;/span&gt;&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Questions, problems or comments? Visit &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; or write to &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align="center"&gt;&lt;span style=" font-size:8pt;"&gt;Des questions, des problèmes ou des remarques ? Visitez &lt;a href="https://www.tavro-speech.example/"&gt;www.tavro-speech.example&lt;/a&gt; ou écrivez à &lt;a href="mailto:support@tavro-speech.example"&gt;support@tavro-speech.example&lt;/a&gt;.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>© 2024 Tavro Speech Ltd. All rights reserved.</source>
        <translation>© 2024 Tavro Speech Ltd. Tous droits réservés.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>Ai&amp;de</translation>
    </message>
    <message>
        <source>  &amp;Restore defaults...  </source>
        <translation>  &amp;Rétablir les valeurs par défaut...  </translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>A&amp;nnuler</translation>
    </message>
    <message>
        <source>Appl&amp;y</source>
        <translation>Appli&amp;quer</translation>
    </message>
</context>
</TS>
