#pragma once

class QCoreApplication;

// Installs Qt's own French translations (standard buttons, file dialogs,
// context menus) on the application. Returns false when the translation
// files are not installed; the program then runs with Qt's English texts.
bool install_qt_translations(QCoreApplication *app);
