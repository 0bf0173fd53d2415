#pragma once

// The French help pages of the home window, the control window, the network
// explorer, the single-controller firmware update and the diagnostic; their
// viewer, the openers and the round "?" header button.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTextBrowser;
class QWidget;

// Rich-text (HTML) fragments, UTF-8.
extern const char HELP_HOME[];
extern const char HELP_CONTROL[];
extern const char HELP_NETWORK_CONFIG[];
extern const char HELP_FIRMWARE_TCP[];
extern const char HELP_DIAGNOSTIC[];

// Style block put before every page.
const QString &_help_page_style();

class HelpDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HelpDialog(const QString &page, const QString &title = QStringLiteral("Aide"),
                        QWidget *parent = nullptr);

    QLabel *header_label() const { return _header_label; }
    QTextBrowser *browser() const { return _browser; }
    QPushButton *close_button() const { return _close; }

private:
    QLabel *_header_label = nullptr;
    QTextBrowser *_browser = nullptr;
    QPushButton *_close = nullptr;
};

// Each shows its page modally on parent (may be null) and returns when closed.
void show_help_home(QWidget *parent = nullptr);
void show_help_control(QWidget *parent = nullptr);
void show_help_network_config(QWidget *parent = nullptr);
void show_help_firmware_tcp(QWidget *parent = nullptr);
void show_help_diagnostic(QWidget *parent = nullptr);

// The 28 x 28 round "?" for the right end of a gradient header; never a
// default button. The caller connects its click to its opener.
QPushButton *make_help_button(QWidget *parent = nullptr);
