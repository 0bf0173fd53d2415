#pragma once

class QCoreApplication;

// Installs Qt's own French translations (standard buttons, file dialogs,
// context menus) on the application. Returns false when the translation
// files are not installed; the program then runs with Qt's English texts.
bool install_qt_translations(QCoreApplication *app);

// The program's language, set at start before any widget exists: French
// day and month names in Qt's own widgets, then Qt's French texts.
// Returns what install_qt_translations returned.
bool setup_french_ui(QCoreApplication *app);
