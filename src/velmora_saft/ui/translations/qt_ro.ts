<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Romanian texts of the Qt dialogs and menus the window can show. Contexts and sources are
     Qt 6's own, word for word; shortcuts and untranslated entries keep Qt's text. -->
<TS version="2.1" language="ro_RO">
<context>
    <name>QPlatformTheme</name>
    <message><source>OK</source><translation>OK</translation></message>
    <message><source>Save</source><translation>Salvează</translation></message>
    <message><source>Save All</source><translation>Salvează tot</translation></message>
    <message><source>Open</source><translation>Deschide</translation></message>
    <message><source>&amp;Yes</source><translation>&amp;Da</translation></message>
    <message><source>Yes to &amp;All</source><translation>Da la &amp;toate</translation></message>
    <message><source>&amp;No</source><translation>&amp;Nu</translation></message>
    <message><source>N&amp;o to All</source><translation>N&amp;u la toate</translation></message>
    <message><source>Abort</source><translation>Abandonează</translation></message>
    <message><source>Retry</source><translation>Reîncearcă</translation></message>
    <message><source>Ignore</source><translation>Ignoră</translation></message>
    <message><source>Close</source><translation>Închide</translation></message>
    <message><source>Cancel</source><translation>Renunță</translation></message>
    <message><source>Discard</source><translation>Nu salva</translation></message>
    <message><source>Help</source><translation>Ajutor</translation></message>
    <message><source>Apply</source><translation>Aplică</translation></message>
    <message><source>Reset</source><translation>Resetează</translation></message>
    <message><source>Restore Defaults</source><translation>Valorile implicite</translation></message>
</context>
<context>
    <name>QMessageBox</name>
    <message><source>Show Details...</source><translation>Arată detaliile…</translation></message>
    <message><source>Hide Details...</source><translation>Ascunde detaliile…</translation></message>
    <message><source>About Qt</source><translation>Despre Qt</translation></message>
</context>
<context>
    <name>QProgressDialog</name>
    <message><source>Cancel</source><translation>Renunță</translation></message>
</context>
<context>
    <name>QFileDialog</name>
    <message><source>Look in:</source><translation>Caută în:</translation></message>
    <message><source>Back</source><translation>Înapoi</translation></message>
    <message><source>Go back</source><translation>Mergi înapoi</translation></message>
    <message><source>Forward</source><translation>Înainte</translation></message>
    <message><source>Go forward</source><translation>Mergi înainte</translation></message>
    <message><source>Parent Directory</source><translation>Folderul părinte</translation></message>
    <message><source>Go to the parent directory</source><translation>Mergi la folderul părinte</translation></message>
    <message><source>Create New Folder</source><translation>Folder nou</translation></message>
    <message><source>Create a New Folder</source><translation>Creează un folder nou</translation></message>
    <message><source>List View</source><translation>Listă</translation></message>
    <message><source>Change to list view mode</source><translation>Arată fișierele ca listă</translation></message>
    <message><source>Detail View</source><translation>Detalii</translation></message>
    <message><source>Change to detail view mode</source><translation>Arată fișierele cu detalii</translation></message>
    <message><source>Sidebar</source><translation>Bara laterală</translation></message>
    <message><source>List of places and bookmarks</source><translation>Locuri și marcaje</translation></message>
    <message><source>Files</source><translation>Fișiere</translation></message>
    <message><source>File &amp;name:</source><translation>&amp;Numele fișierului:</translation></message>
    <message><source>Files of type:</source><translation>Fișiere de tipul:</translation></message>
    <message><source>Directory:</source><translation>Folder:</translation></message>
    <message><source>&amp;Open</source><translation>&amp;Deschide</translation></message>
    <message><source>&amp;Save</source><translation>&amp;Salvează</translation></message>
    <message><source>&amp;Choose</source><translation>&amp;Alege</translation></message>
    <message><source>Open</source><translation>Deschide</translation></message>
    <message><source>Save As</source><translation>Salvează ca</translation></message>
    <message><source>Find Directory</source><translation>Alegeți folderul</translation></message>
    <message><source>&amp;Rename</source><translation>&amp;Redenumește</translation></message>
    <message><source>&amp;Delete</source><translation>Ș&amp;terge</translation></message>
    <message><source>Show &amp;hidden files</source><translation>Arată fișierele &amp;ascunse</translation></message>
    <message><source>&amp;New Folder</source><translation>Folder &amp;nou</translation></message>
    <message><source>New Folder</source><translation>Folder nou</translation></message>
    <message><source>Show </source><translation>Arată </translation></message>
    <message><source>Recent Places</source><translation>Locuri recente</translation></message>
    <message><source>All Files (*)</source><translation>Toate fișierele (*)</translation></message>
    <message><source>Directories</source><translation>Foldere</translation></message>
    <message><source>Are you sure you want to delete &apos;%1&apos;?</source><translation>Sigur ștergeți „%1”?</translation></message>
    <message><source>&apos;%1&apos; is write protected.
Do you want to delete it anyway?</source><translation>„%1” este protejat la scriere.
Îl ștergeți totuși?</translation></message>
    <message><source>Could not delete directory.</source><translation>Folderul nu a putut fi șters.</translation></message>
    <message><source>%1 already exists.
Do you want to replace it?</source><translation>%1 există deja.
Îl înlocuiți?</translation></message>
    <message><source>%1
File not found.
Please verify the correct file name was given.</source><translation>%1
Fișierul nu a fost găsit.
Verificați numele fișierului.</translation></message>
    <message><source>%1
Directory not found.
Please verify the correct directory name was given.</source><translation>%1
Folderul nu a fost găsit.
Verificați numele folderului.</translation></message>
</context>
<context>
    <name>QFileSystemModel</name>
    <message><source>Name</source><translation>Nume</translation></message>
    <message><source>Size</source><translation>Dimensiune</translation></message>
    <message><source>Type</source><comment>All other platforms</comment><translation>Tip</translation></message>
    <message><source>Date Modified</source><translation>Modificat</translation></message>
    <message><source>Computer</source><translation>Calculator</translation></message>
</context>
<context>
    <name>QAbstractFileIconProvider</name>
    <message><source>Drive</source><translation>Unitate</translation></message>
    <message><source>Folder</source><comment>All other platforms</comment><translation>Folder</translation></message>
    <message><source>Unknown</source><translation>Necunoscut</translation></message>
</context>
<context>
    <name>QLineEdit</name>
    <message><source>&amp;Undo</source><translation>&amp;Anulează</translation></message>
    <message><source>&amp;Redo</source><translation>&amp;Refă</translation></message>
    <message><source>Cu&amp;t</source><translation>&amp;Decupează</translation></message>
    <message><source>&amp;Copy</source><translation>&amp;Copiază</translation></message>
    <message><source>&amp;Paste</source><translation>&amp;Lipește</translation></message>
    <message><source>Delete</source><translation>Șterge</translation></message>
    <message><source>Select All</source><translation>Selectează tot</translation></message>
</context>
<context>
    <name>QWidgetTextControl</name>
    <message><source>&amp;Undo</source><translation>&amp;Anulează</translation></message>
    <message><source>&amp;Redo</source><translation>&amp;Refă</translation></message>
    <message><source>Cu&amp;t</source><translation>&amp;Decupează</translation></message>
    <message><source>&amp;Copy</source><translation>&amp;Copiază</translation></message>
    <message><source>Copy &amp;Link Location</source><translation>Copiază adresa le&amp;găturii</translation></message>
    <message><source>&amp;Paste</source><translation>&amp;Lipește</translation></message>
    <message><source>Delete</source><translation>Șterge</translation></message>
    <message><source>Select All</source><translation>Selectează tot</translation></message>
</context>
<context>
    <name>QScrollBar</name>
    <message><source>Scroll here</source><translation>Derulează aici</translation></message>
    <message><source>Left edge</source><translation>Marginea din stânga</translation></message>
    <message><source>Top</source><translation>Sus de tot</translation></message>
    <message><source>Right edge</source><translation>Marginea din dreapta</translation></message>
    <message><source>Bottom</source><translation>Jos de tot</translation></message>
    <message><source>Page left</source><translation>O pagină la stânga</translation></message>
    <message><source>Page up</source><translation>O pagină în sus</translation></message>
    <message><source>Page right</source><translation>O pagină la dreapta</translation></message>
    <message><source>Page down</source><translation>O pagină în jos</translation></message>
    <message><source>Scroll left</source><translation>Derulează la stânga</translation></message>
    <message><source>Scroll up</source><translation>Derulează în sus</translation></message>
    <message><source>Scroll right</source><translation>Derulează la dreapta</translation></message>
    <message><source>Scroll down</source><translation>Derulează în jos</translation></message>
</context>
</TS>
