/*
 * Builds the connection form, runs one connection attempt at a time in the GUI thread and reports
 * success through connected(). The checked radio button decides which row shows, which field must
 * be filled and which of the three connect methods runs. Button and Return both go through
 * _request_attempt() to _try_connect(), which locks the form, lets it repaint, opens the link and
 * then either unlocks it with the keyboard on the field to correct or records the address, emits
 * and accepts. Drivers, session lock and link mode are kept in the AppCore, so they outlast the
 * form.
 */
#include "shell/qt_login.h"

#include "link/app_constants.h"
#include "link/ble_driver.h"
#include "link/dvk_driver.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "link/serial_driver.h"
#include "link/tcp_driver.h"
#include "shell/qt_notifications.h"
#include "shell/qt_session_lock.h"
#include "shell/qt_settings.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

const Logger &login_log()
{
    return get_logger(QStringLiteral("qt_login"));
}

const QString DEFAULT_IP = QStringLiteral("10.0.0.15");
const QString TEXT_CONNECT_FIRST = QStringLiteral("🔐 Se connecter");
const QString TEXT_CONNECT_AGAIN = QStringLiteral("→ Se connecter");
const QString TEXT_CONNECTING = QStringLiteral("Connexion en cours…");
const QString TEXT_SCAN = QStringLiteral("Rechercher des contrôleurs");
const QString TEXT_SCANNING = QStringLiteral("Scan en cours…");

// The core keeps the lock through the link layer's small interface.
class SessionLockHolder final : public SessionLockHandle
{
public:
    // Takes sole ownership of the lock; it lives as long as the holder, which the core shares.
    explicit SessionLockHolder(std::unique_ptr<SessionLock> lock) : m_lock(std::move(lock)) {}
    void release() override { m_lock->release(); }

private:
    std::unique_ptr<SessionLock> m_lock;
};

QString signal_text(int rssi)
{
    // The limits belong to the stronger class: -60 is "fort", -61 and -80 are "moyen", -81 is
    // "faible".
    if (rssi >= -60)
        return QStringLiteral("Signal fort");
    if (rssi >= -80)
        return QStringLiteral("Signal moyen");
    return QStringLiteral("Signal faible");
}

void paint_pending()
{
    // Lets label and button changes show before a call that keeps the GUI thread busy. User input
    // stays queued, so no click or key is delivered from inside the slot that is running.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool is_return(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

}  // namespace

// The order matters: _refresh_ports() fills a combo box that _build_ui() creates, and the last
// call hides the rows of the other modes and sets the connect button for the first time. The core
// is held as a plain pointer and is not deleted here, so it must outlive the form.
LoginDialog::LoginDialog(AppCore *core, bool tcp_only, QWidget *parent) : QDialog(parent), _core(core)
{
    setWindowTitle(QStringLiteral("ORVELA3 — Connexion"));
    setFixedSize(400, 340);
    apply_app_qss(this);
    _build_ui(tcp_only);
    _refresh_ports();
    _on_mode_changed();
}

void LoginDialog::_build_ui(bool tcp_only)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new HeaderFrame(32, 56, 4, QStringLiteral("assets/FELDRY_icon_logo.svg"), this);
    auto *title = new QLabel(QStringLiteral("ORVELA3  —  CONNEXION"), header);
    title->setObjectName(QStringLiteral("login_title"));
    title->setStyleSheet(STYLE_LBL_HEADER_TITLE_SM);
    // The header's condensed faces are Windows fonts; elsewhere ask the
    // fallback for its condensed width, so the title fits the fixed form.
    QFont title_font = title->font();
    title_font.setStretch(QFont::SemiCondensed);
    title->setFont(title_font);
    header->content_layout->addWidget(title);
    header->content_layout->addStretch(1);
    outer->addWidget(header);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("login_body"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(28, 20, 28, 20);
    col->setSpacing(12);
    outer->addWidget(body, 1);

    // Mode choice.
    auto *mode_box = new QGroupBox(QStringLiteral("Mode de connexion"), body);
    auto *mode_row = new QHBoxLayout(mode_box);
    // Room in the fixed form for the Bluetooth block with a two-line error.
    mode_row->setContentsMargins(10, 0, 10, 0);
    _rb_tcp = new QRadioButton(QStringLiteral("TCP / IP"), mode_box);
    _rb_tcp->setObjectName(QStringLiteral("login_mode_tcp"));
    // Checked before toggled is connected below: _on_mode_changed() would otherwise run while the
    // rows it shows and hides are still null.
    _rb_tcp->setChecked(true);
    mode_row->addWidget(_rb_tcp);
    if (!tcp_only) {
        _rb_rs485 = new QRadioButton(QStringLiteral("RS485"), mode_box);
        _rb_rs485->setObjectName(QStringLiteral("login_mode_rs485"));
        mode_row->addWidget(_rb_rs485);
        // Depends on the core having a BLE driver when the form is built; _scan_ble() and
        // _connect_ble() ask for it again.
        if (_BLE_AVAILABLE && _core->ble()) {
            _rb_ble = new QRadioButton(QStringLiteral("Bluetooth"), mode_box);
            _rb_ble->setObjectName(QStringLiteral("login_mode_ble"));
            mode_row->addWidget(_rb_ble);
        }
    }
    mode_row->addStretch(1);
    col->addWidget(mode_box);
    // Buttons that were not created for this form are still null here.
    for (QRadioButton *rb : {_rb_tcp, _rb_rs485, _rb_ble}) {
        if (rb)
            connect(rb, &QRadioButton::toggled, this, [this](bool on) {
                // A switch toggles two buttons, one off and one on; reacting to the "on" alone
                // updates the form once.
                if (on)
                    _on_mode_changed();
            });
    }

    // TCP row. Typed addresses must not join the list: only a successful
    // connection records one, in the settings.
    _tcp_row = new QWidget(body);
    _tcp_row->setObjectName(QStringLiteral("login_row"));
    auto *tcp_layout = new QHBoxLayout(_tcp_row);
    tcp_layout->setContentsMargins(0, 0, 0, 0);
    auto *ip_label = new QLabel(QStringLiteral("Adresse IP :"), _tcp_row);
    ip_label->setStyleSheet(STYLE_LBL_FORM);
    _ip_combo = new QComboBox(_tcp_row);
    _ip_combo->setObjectName(QStringLiteral("login_ip"));
    _ip_combo->setEditable(true);
    _ip_combo->setInsertPolicy(QComboBox::NoInsert);
    _ip_combo->lineEdit()->setPlaceholderText(QStringLiteral("ex: 192.168.1.100"));
    const QStringList history = ip_history();
    _ip_combo->addItems(history);
    // Filled in before the signal is connected; the constructor's closing _on_mode_changed() does
    // the first check of this text.
    _ip_combo->setEditText(history.isEmpty() ? DEFAULT_IP : history.first());
    connect(_ip_combo, &QComboBox::editTextChanged, this, &LoginDialog::_check_fields);
    tcp_layout->addWidget(ip_label);
    tcp_layout->addWidget(_ip_combo, 1);
    col->addWidget(_tcp_row);

    // RS-485 row.
    _rs485_row = new QWidget(body);
    _rs485_row->setObjectName(QStringLiteral("login_row"));
    auto *ser_layout = new QHBoxLayout(_rs485_row);
    ser_layout->setContentsMargins(0, 0, 0, 0);
    auto *port_label = new QLabel(QStringLiteral("Port série :"), _rs485_row);
    port_label->setStyleSheet(STYLE_LBL_FORM);
    _port_combo = new QComboBox(_rs485_row);
    _port_combo->setObjectName(QStringLiteral("login_port"));
    _port_combo->setEditable(true);
    _port_combo->setInsertPolicy(QComboBox::NoInsert);
    connect(_port_combo, &QComboBox::editTextChanged, this, &LoginDialog::_check_fields);
    _refresh_btn = new QPushButton(QStringLiteral("🔄"), _rs485_row);
    _refresh_btn->setObjectName(QStringLiteral("login_refresh"));
    _refresh_btn->setFixedSize(30, 30);
    // The global button padding would leave the glyph no room in 30 px.
    _refresh_btn->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
    // click itself on Return. Without it, Return passes on to keyPressEvent() and asks for a
    // connection.
    _refresh_btn->setAutoDefault(false);
    connect(_refresh_btn, &QPushButton::clicked, this, &LoginDialog::_refresh_ports);
    ser_layout->addWidget(port_label);
    ser_layout->addWidget(_port_combo, 1);
    ser_layout->addWidget(_refresh_btn);
    col->addWidget(_rs485_row);

    // Bluetooth block.
    _ble_block = new QWidget(body);
    _ble_block->setObjectName(QStringLiteral("login_row"));
    auto *ble_layout = new QVBoxLayout(_ble_block);
    ble_layout->setContentsMargins(0, 0, 0, 0);
    ble_layout->setSpacing(2);
    _scan_btn = new QPushButton(TEXT_SCAN, _ble_block);
    _scan_btn->setObjectName(QStringLiteral("login_scan"));
    _scan_btn->setFixedHeight(34);
    _scan_btn->setAutoDefault(false);
    connect(_scan_btn, &QPushButton::clicked, this, &LoginDialog::_scan_ble);
    auto *found_label = new QLabel(QStringLiteral("Appareil détecté :"), _ble_block);
    found_label->setStyleSheet(STYLE_LBL_FORM);
    _ble_combo = new QComboBox(_ble_block);
    _ble_combo->setObjectName(QStringLiteral("login_ble_list"));
    _ble_combo->setPlaceholderText(QStringLiteral("Aucun — lancez un scan"));
    // The fixed 400 × 340 form must leave room for the error line under the list.
    _ble_combo->setStyleSheet(QStringLiteral("QComboBox { min-height: 18px; }"));
    connect(_ble_combo, &QComboBox::currentIndexChanged, this, &LoginDialog::_check_fields);
    ble_layout->addWidget(_scan_btn);
    ble_layout->addWidget(found_label);
    ble_layout->addWidget(_ble_combo);
    col->addWidget(_ble_block);

    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("login_error"));
    _error->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(C_ERROR)));
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    // Laid out for its height at a guessed width, the wrapping line took more
    // lines than it shows and squeezed the Bluetooth list: it keeps room for
    // the two lines of the longest error instead.
    QSizePolicy error_policy = _error->sizePolicy();
    error_policy.setHeightForWidth(false);
    _error->setSizePolicy(error_policy);
    // Applies the style sheet now, so that the metrics on the next line are those of the 11 px
    // font. With a line spacing of 14, for example, the label keeps 28 pixels.
    _error->ensurePolished();
    _error->setMinimumHeight(2 * _error->fontMetrics().lineSpacing());
    _error->hide();
    // The error line and the room below it are one item of the column: the
    // stretch takes no spacing of its own, which a two-line error under the
    // Bluetooth block needs in faces taller than DejaVu.
    auto *error_room = new QVBoxLayout();
    error_room->setSpacing(0);
    error_room->addWidget(_error);
    error_room->addStretch(1);
    col->addLayout(error_room);

    _connect_btn = new QPushButton(TEXT_CONNECT_FIRST, body);
    _connect_btn->setObjectName(QStringLiteral("login_connect"));
    _connect_btn->setFixedHeight(44);
    _connect_btn->setStyleSheet(STYLE_BTN_AUTH_CTA);
    _connect_btn->setDefault(true);
    connect(_connect_btn, &QPushButton::clicked, this, &LoginDialog::_request_attempt);
    col->addWidget(_connect_btn);
}

void LoginDialog::reject()
{
    // A top-level dialog may still be closed by its window frame.
    if (isWindow())
        QDialog::reject();
}

void LoginDialog::keyPressEvent(QKeyEvent *event)
{
    if (is_return(event)) {
        // Return in the address or port field lands here too. Handled in
        // place of the default-button click, so it has one road only.
        _request_attempt();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Left to the host (the overlay closes the window on it).
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString LoginDialog::_mode() const
{
    // The RS485 and Bluetooth buttons may be null; without them, or with neither checked, the mode
    // is "tcp".
    if (_rb_rs485 && _rb_rs485->isChecked())
        return QStringLiteral("rs485");
    if (_rb_ble && _rb_ble->isChecked())
        return QStringLiteral("ble");
    return QStringLiteral("tcp");
}

void LoginDialog::_on_mode_changed()
{
    const QString mode = _mode();
    _tcp_row->setVisible(mode == QLatin1String("tcp"));
    _rs485_row->setVisible(mode == QLatin1String("rs485"));
    _ble_block->setVisible(mode == QLatin1String("ble"));
    // Each mode needs another field, so the connect button must be judged again after a switch.
    _check_fields();
}

void LoginDialog::_check_fields()
{
    // The fields are connected before the connect button is created, so an early change signal
    // would find it null.
    if (!_connect_btn)
        return;
    bool ok = false;
    switch (link_mode_from_text(_mode())) {
    case LinkMode::Tcp:
        ok = !_ip_combo->currentText().trimmed().isEmpty();
        break;
    case LinkMode::Rs485:
        ok = !_port_combo->currentText().trimmed().isEmpty();
        break;
    case LinkMode::Ble:
        // The list can hold entries with none current; its text is then empty, and the button
        // stays disabled.
        ok = _ble_combo->count() > 0 && !_ble_combo->currentText().trimmed().isEmpty();
        break;
    }
    _connect_btn->setEnabled(ok);
}

void LoginDialog::_refresh_ports()
{
    QStringList ports;
    if constexpr (_SERIAL_AVAILABLE)
        ports = list_serial_ports();
    // With no port found, a name is still offered: the field is not empty, the connect button can
    // be enabled, and another name can be typed over it.
    if (ports.isEmpty())
        ports << QStringLiteral("COM1");
    _port_combo->clear();
    _port_combo->addItems(ports);
    _check_fields();
}

// Called on each way out of _scan_ble(). The button is enabled before it gets the focus, because a
// disabled widget does not accept it.
void LoginDialog::_restore_scan_button()
{
    _scan_btn->setText(TEXT_SCAN);
    _scan_btn->setEnabled(true);
    // Disabled during the scan, it lost the keyboard; a failed scan is tried again from here.
    _scan_btn->setFocus(Qt::OtherFocusReason);
}

void LoginDialog::_scan_ble()
{
    _scan_btn->setEnabled(false);
    _scan_btn->setText(TEXT_SCANNING);
    // Dropping the old entries leaves no device current, so the connect button is disabled for the
    // length of a scan made in Bluetooth mode.
    _ble_combo->clear();
    _error->hide();
    paint_pending();

    // This copy of the shared pointer keeps the driver alive until the scan is over, even if the
    // core lets go of its own.
    const std::shared_ptr<BleDriver> ble = _core->ble();
    if (!ble) {
        _show_error(QStringLiteral("Module Bluetooth LE non disponible sur ce PC."));
        _restore_scan_button();
        _check_fields();
        return;
    }

    // Filled by a call that returns only with the result, so the slot stays busy until then. The
    // failure paths below show their error, restore the scan button and check the fields before
    // they leave.
    QList<BleScanRecord> devices;
    try {
        devices = ble->scan(QString::fromLatin1(DEVICE_NAME_PREFIX), 5.0);
    } catch (const BleError &e) {
        _show_error(QStringLiteral("Erreur scan BLE : ") + e.message());
        _restore_scan_button();
        _check_fields();
        return;
    } catch (const std::exception &e) {
        _show_error(QStringLiteral("Erreur scan BLE : ") + QString::fromUtf8(e.what()));
        _restore_scan_button();
        _check_fields();
        return;
    }

    // Strongest signal first: -55 comes before -72. Devices of equal strength keep the order in
    // which the scan gave them, and entry 0, chosen below, is the strongest.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const BleScanRecord &a, const BleScanRecord &b) { return a.rssi > b.rssi; });
    const QString prefix = QString::fromLatin1(DEVICE_NAME_PREFIX);
    for (const BleScanRecord &d : devices) {
        QString sn = d.name;
        const qsizetype at = sn.indexOf(prefix);
        // Takes out the first occurrence of the prefix only; a name without it is shown whole.
        if (at >= 0)
            sn.remove(at, prefix.size());
        // The three values go into one arg() call, which replaces the markers in a single pass: a
        // "%2" inside a device name stays text. An rssi of -72 reads "Signal moyen (-72 dBm)".
        const QString text = QStringLiteral("S/N %1  —  %2 (%3 dBm)").arg(sn, signal_text(d.rssi), QString::number(d.rssi));
        // The address travels as the entry's data; _connect_ble() reads it from there and not from
        // the text.
        _ble_combo->addItem(text, d.address);
    }
    _restore_scan_button();
    // With a placeholder the combo box would leave no entry current.
    if (!devices.isEmpty()) {
        _ble_combo->setCurrentIndex(0);
        // Moves the focus on from the scan button, which _restore_scan_button() has just given it.
        _ble_combo->setFocus(Qt::OtherFocusReason);
    } else {
        _show_error(QStringLiteral("Aucun contrôleur ORVELA3 détecté à proximité."));
    }
    _check_fields();
}

void LoginDialog::_request_attempt()
{
    // Both tests are needed: events are handled during an attempt, by paint_pending() and by the
    // question box, and an empty field leaves the button disabled without any attempt running.
    if (_attempting || !_connect_btn->isEnabled())
        return;
    _try_connect();
}

void LoginDialog::_try_connect()
{
    // Set before events are processed below, so that nothing they trigger can start a second
    // attempt.
    _attempting = true;
    _error->hide();
    const LinkMode mode = link_mode_from_text(_mode());
    _core->set_link_mode(mode);
    _set_form_enabled(false);
    paint_pending();

    // Stays false for a refusal, for an open that fails and for an exception, so all three share
    // the path below.
    bool ok = false;
    try {
        switch (mode) {
        case LinkMode::Tcp:
            ok = _connect_tcp();
            break;
        case LinkMode::Rs485:
            ok = _connect_rs485();
            break;
        case LinkMode::Ble:
            ok = _connect_ble();
            break;
        }
    } catch (const std::exception &e) {
        // Nothing may leave the slot; the form stays usable.
        login_log().exception(QStringLiteral("Tentative de connexion échouée"), e);
        ok = false;
    }

    if (!ok) {
        // The fields must be enabled again before one of them can take the focus.
        _set_form_enabled(true);
        _focus_field_to_correct();
        _attempting = false;
        return;
    }

    // From here on the link is open: timings and address history are touched by successful
    // attempts only, and the history by TCP alone.
    _core->set_mode_timings(mode);
    if (mode == LinkMode::Tcp)
        push_ip_history(_core->target_ip);

    _set_form_enabled(true);
    // The form is usable again before the signal goes out. accept() still runs on this object
    // afterwards, so a directly connected slot must not delete the dialog on the spot;
    // deleteLater() is fine.
    _attempting = false;
    Q_EMIT connected(_core, link_mode_text(mode));
    accept();
}

bool LoginDialog::_connect_tcp()
{
    const QString ip = _ip_combo->currentText().trimmed();
    const std::shared_ptr<TcpDriver> tcp = _core->setup_tcp(ip);

    // One lock per address, taken before the connection is opened, so that a user who declines the
    // question below has not yet opened a second link to the same controller.
    auto lock = std::make_unique<SessionLock>(ip);
    const SessionLock::Result taken = lock->acquire(0);
    if (taken == SessionLock::Result::HeldElsewhere) {
        const QString text = QStringLiteral("Une autre instance du BenchKit semble déjà connectée à %1. Continuer quand "
                                            "même peut causer des écritures concurrentes.\n\nForcer la connexion ?")
                                 .arg(ip);
        // Declining ends the attempt without an error line: the user made the choice, and the lock
        // object goes with this scope. The box runs its own event loop, during which _attempting
        // keeps further attempts out.
        if (!notify_question(this, QStringLiteral("Session déjà active"), text))
            return false;
        lock->force_acquire();
    } else if (taken == SessionLock::Result::Unavailable) {
        // No lock file can be made (folder not writable): not another instance.
        login_log().warning(QStringLiteral("Verrou de session indisponible (%1) : connexion sans verrou").arg(lock->lock_path()));
    }

    // The move below changes the owner, not the object, so this pointer still reaches the lock
    // after the core's holder has taken it over.
    auto *raw = lock.get();
    _core->_session_lock = std::make_shared<SessionLockHolder>(std::move(lock));

    if (!tcp->connect(ip, _core->target_port)) {
        // The holder stays in the core after a failure, so the lock has to be released by hand;
        // waiting for its destructor would keep the address locked while the form is open.
        raw->release();
        _show_error(QStringLiteral("Impossible de contacter ") + ip + QLatin1Char(':')
                    + QString::number(_core->target_port));
        return false;
    }
    return true;
}

bool LoginDialog::_connect_rs485()
{
    const QString port = _port_combo->currentText().trimmed();
    _core->set_serial_port(port);
    const std::shared_ptr<SerialDriver> ser = _core->ser();
    // The DvkDriver is given the same SerialDriver object that is opened next, so it works on the
    // link opened here.
    _core->set_dvk(std::make_shared<DvkDriver>(ser));
    if (!ser->connect(port)) {
        _show_error(QStringLiteral("Impossible d'ouvrir %1").arg(port));
        return false;
    }
    return true;
}

bool LoginDialog::_connect_ble()
{
    // With no current entry the address is empty, which the next test turns into an error instead
    // of a connection to nowhere.
    const QString address = _ble_combo->currentIndex() >= 0 ? _ble_combo->currentData().toString() : QString();
    if (address.isEmpty()) {
        _show_error(QStringLiteral("Aucun appareil BLE sélectionné."));
        return false;
    }
    const std::shared_ptr<BleDriver> ble = _core->ble();
    if (!ble) {
        _show_error(QStringLiteral("Module Bluetooth LE non disponible sur ce PC."));
        return false;
    }
    // Ends a link the driver may still hold from before; the same driver object is used for the
    // new address.
    ble->disconnect();
    _core->set_dvk(std::make_shared<DvkDriver>(ble));
    if (!ble->connect(address)) {
        _show_error(QStringLiteral("Impossible de se connecter au contrôleur.\nVérifiez qu'il est allumé et à proximité."));
        return false;
    }
    // Stored after a successful connection only, so a failed attempt leaves the core's address as
    // it was.
    _core->set_ble_address(address);
    return true;
}

void LoginDialog::_set_form_enabled(bool enabled)
{
    // The list type is spelled out because the pointers are of different classes. Buttons left out
    // of this form are null and skipped.
    for (QWidget *w : std::initializer_list<QWidget *>{_rb_tcp, _rb_rs485, _rb_ble, _ip_combo, _port_combo,
                                                       _refresh_btn, _ble_combo, _scan_btn, _connect_btn}) {
        if (w)
            w->setEnabled(enabled);
    }
    // The caption with the padlock shows until the first attempt; enabling the form again brings
    // the one with the arrow.
    _connect_btn->setText(enabled ? TEXT_CONNECT_AGAIN : TEXT_CONNECTING);
}

void LoginDialog::_focus_field_to_correct()
{
    const QString mode = _mode();
    QWidget *field = _ip_combo;
    if (mode == QLatin1String("rs485"))
        field = _port_combo;
    else if (mode == QLatin1String("ble"))
        field = _ble_combo->count() > 0 ? static_cast<QWidget *>(_ble_combo) : _scan_btn;
    field->setFocus(Qt::OtherFocusReason);
    // Only the editable address and port boxes have a line edit; their text is selected so that
    // typing replaces it. The Bluetooth list and the scan button just get the focus.
    if (auto *combo = qobject_cast<QComboBox *>(field); combo && combo->lineEdit())
        combo->lineEdit()->selectAll();
}

void LoginDialog::_show_error(const QString &text)
{
    // The text stays up until the next scan or attempt hides it; both do so before they start.
    _error->setText(text);
    _error->show();
}
