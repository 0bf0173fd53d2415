/*
 * Drives the real LoginDialog with mouse and keyboard events and checks what it does to the
 * widgets, the AppCore, the stored address history and the session lock file. Form hosts the
 * dialog inside a Veil and gives the tests access to its widgets, while simulated TCP, serial and
 * BLE peers answer the connection attempts. Before each test or data row, init() empties the
 * settings, creates a fresh temporary folder for the locks and installs a simulated radio;
 * cleanup() undoes the last two. Within a test the order matters: write the history, start the
 * simulator, build the core, then the Form, then act. main() redirects the settings folder before
 * Qt reads it, so the tests work on a store of their own.
 */
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "font_set.h"
#include "quick_scan_backend.h"
#include "grab_folder.h"
#include "temp_folder.h"
#include "lock_contents.h"
#include "link/app_constants.h"
#include "link/qt_workers.h"
#include "link/serial_driver.h"
#include "message_box_helper.h"
#include "shell/qt_login.h"
#include "shell/qt_session_lock.h"
#include "shell/qt_settings.h"
#include "sim_ble.h"
#include "sim_controller.h"
#include "sim_serial.h"
#include "sim_tcp_server.h"

namespace {

// Serves both as the address the simulated server listens on and as the address whose session lock
// is examined, so connection checks and lock checks concern the same target.
const QString LOOPBACK = QStringLiteral("127.0.0.1");

// Stands for the login overlay: the dialog's host, counting the Escapes that reach it.
class Veil : public QWidget
{
public:
    int escapes = 0;

protected:
    // Qt passes a key event that a child ignores on to its parent, so an Escape counted here is
    // one the dialog did not consume. Accepting it ends the propagation; other keys get the
    // default treatment.
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) {
            ++escapes;
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
};

// Returns a temporary by value, which works for the non-copyable QSettings because C++17 builds it
// directly in the caller. It has to name the same organisation and application as the dialog's own
// store, or the history written here would not be the one read there.
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"),
                     QStringLiteral("ORVELA3 BenchKit"));
}

// Clears the whole store first, so no key survives from an earlier test. An empty list leaves the
// history key absent instead of storing an empty value, which is the state of a first start.
void set_history(const QStringList &list)
{
    QSettings s = store();
    s.clear();
    if (!list.isEmpty())
        s.setValue(QStringLiteral("login/ip_history"), list);
    // Writes the values out now, so that a separate QSettings object opened by the code under test
    // finds them.
    s.sync();
}

// A loopback port where nothing listens.
quint16 closed_port()
{
    // Asking for port 0 lets the system pick a free port. The number is read while the server is
    // still up, then the server stops and connections to that port are refused. A result of 0
    // means the server could not start.
    SimController c;
    SimTcpServer s(c);
    if (!s.start(LOOPBACK, 0))
        return 0;
    const quint16 p = s.port();
    s.stop();
    return p;
}

// Tries to take the lock itself through a second SessionLock, which conflicts even with a holder
// in this same process. Just HeldElsewhere counts as held: a lock that could not be created for
// another reason gives false.
bool lock_is_held(const QString &ip)
{
    SessionLock probe(ip);
    const SessionLock::Result r = probe.acquire(0);
    // If the probe got the lock, it must give it back, or the check itself would block the next
    // attempt on that address.
    probe.release();
    return r == SessionLock::Result::HeldElsewhere;
}

}  // namespace

// The dialog embedded in a veil, the way the control window shows it.
struct Form
{
    // The core has to outlive the Form, which is why the tests declare it first. The dialog is
    // created with the veil as its parent, so the veil deletes it.
    explicit Form(AppCore *core, bool tcp_only = false)
    {
        dialog = new LoginDialog(core, tcp_only, &veil);
        // A QDialog is a separate window even when it has a parent; these flags turn it into a
        // plain child widget. Changing the flags hides the widget, so show() has to come
        // afterwards.
        dialog->setWindowFlags(Qt::Widget);
        dialog->move(20, 20);
        dialog->show();
        // Leaves room for the whole dialog: placed at (20, 20) with its size of 400 x 340, it ends
        // at 420 x 360, inside 460 x 400.
        veil.resize(460, 400);
        veil.show();
        connected = std::make_unique<QSignalSpy>(dialog, &LoginDialog::connected);
    }

    // Looks a widget up by type and object name. A missing one aborts the run through qFatal, so
    // callers can use the result without a null check. Renaming a widget in the dialog means
    // changing the names below as well.
    template <class T>
    T *get(const char *name) const
    {
        T *w = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QComboBox *ip() const { return get<QComboBox>("login_ip"); }
    QComboBox *port() const { return get<QComboBox>("login_port"); }
    QComboBox *ble_list() const { return get<QComboBox>("login_ble_list"); }
    QPushButton *scan() const { return get<QPushButton>("login_scan"); }
    QPushButton *button() const { return get<QPushButton>("login_connect"); }
    QLabel *error() const { return get<QLabel>("login_error"); }
    // Unlike get(), this returns null when the button does not exist, because tcp_only_form() has
    // to be able to observe its absence.
    QRadioButton *mode(const QString &m) const
    {
        return dialog->findChild<QRadioButton *>(QStringLiteral("login_mode_") + m);
    }

    void choose(const QString &m) const
    {
        QRadioButton *rb = mode(m);
        QVERIFY(rb);
        // A radio button reacts to clicks on its indicator and label, not on its full width.
        // Aiming 8 pixels from the left edge hits the indicator even when the layout stretches the
        // button well past its text.
        QTest::mouseClick(rb, Qt::LeftButton, {}, QPoint(8, rb->height() / 2));
        QVERIFY(rb->isChecked());
    }
    // Replaces the content through key events, as a user would, so that the dialog's handlers for
    // edits run. With an empty text the field is simply left cleared, which the "empty" rows rely
    // on.
    static void type(QComboBox *combo, const QString &text)
    {
        QLineEdit *le = combo->lineEdit();
        le->setFocus();
        QTest::keyClick(le, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(le, Qt::Key_Delete);
        QTest::keyClicks(le, text);
    }
    void click_connect() const { QTest::mouseClick(button(), Qt::LeftButton); }
    // The keyboard only moves in the active window.
    bool activate()
    {
        // Returns false if the window does not become active before the wait times out; tests that
        // check focus stop there.
        QApplication::setActiveWindow(&veil);
        return QTest::qWaitForWindowActive(&veil);
    }
    // The widget that has the keyboard whenever the window is active (the
    // platform may leave it inactive after a box), an editable combo box
    // standing for its line edit.
    QWidget *focused() const
    {
        QWidget *w = veil.focusWidget();
        // With nothing focused, w is null and null is returned. Comparing with lineEdit() makes
        // sure that the focused child is the combo box's editor and not some other widget inside
        // it.
        if (auto *combo = w ? qobject_cast<QComboBox *>(w->parentWidget()) : nullptr; combo && combo->lineEdit() == w)
            return combo;
        return w;
    }
    // Asks whether the label would show if the dialog did. A plain isVisible() would be false once
    // the dialog has hidden itself after a success, and so would prove nothing there.
    bool error_shown() const { return error()->isVisibleTo(dialog); }

    // Declared first, hence destroyed last: the spy goes before the veil deletes the dialog that
    // the spy observes.
    Veil veil;
    LoginDialog *dialog = nullptr;
    std::unique_ptr<QSignalSpy> connected;
};

class TestLogin : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScopedTempFolder> m_tmp;
    std::unique_ptr<SimBleRadio> m_radio;
    // Lives as long as the test object, unlike the radio and the folder, so init() has to empty
    // its request record between tests.
    SimController m_ble_ctrl;

    // Valid between init() and cleanup(), while m_tmp is set. The folder name must match the one
    // SessionLock uses, since lock_question() places a lock file here for the dialog to find.
    QString lock_dir() const { return QDir(m_tmp->path()).filePath(QStringLiteral("orvela3_benchkit")); }

private Q_SLOTS:
    // Drawn in the font set of the run.
    void initTestCase() { REQUIRE_FONT_SET(); }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's history, locks or radio devices.
    void init()
    {
        set_history({});
        // Session locks go to a folder of this test only.
        m_tmp = std::make_unique<ScopedTempFolder>();
        QVERIFY(m_tmp->isValid());
        m_radio = std::make_unique<SimBleRadio>();
        // The lambda keeps its own copy of the radio's factory and wraps each backend it makes in
        // a QuickScanBackend. It is installed before the test body builds its AppCore.
        BleBackendFactory inner = m_radio->factory();
        AppCore::set_ble_factory([inner] { return std::make_unique<QuickScanBackend>(inner()); });
        m_ble_ctrl.clear_requests();
    }

    void cleanup()
    {
        // The factory was obtained from m_radio, so it is withdrawn before the radio is destroyed.
        AppCore::set_ble_factory({});
        m_radio.reset();
        m_tmp.reset();
    }

    void initial_form_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty history") << QStringList() << "10.0.0.15";
        QTest::newRow("newest entry first")
            << QStringList{"10.0.0.7", "192.168.1.20", "10.0.0.15"} << "10.0.0.7";
    }

    void initial_form()
    {
        QFETCH(QStringList, history);
        QFETCH(QString, shown);
        set_history(history);
        AppCore core;
        Form f(&core);

        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("ORVELA3 — Connexion"));
        QCOMPARE(f.dialog->size(), QSize(400, 340));
        QCOMPARE(f.ip()->currentText(), shown);
        QStringList items;
        for (int i = 0; i < f.ip()->count(); ++i)
            items << f.ip()->itemText(i);
        // With an empty history this expects an empty list although the field shows an address:
        // the default is mere text in the editor, not an item of the combo box.
        QCOMPARE(items, history);
        QCOMPARE(f.ip()->lineEdit()->placeholderText(), QStringLiteral("ex: 192.168.1.100"));
        QCOMPARE(f.button()->text(), QStringLiteral("🔐 Se connecter"));
        QVERIFY(f.button()->isEnabled());
        QVERIFY(!f.error_shown());
        QVERIFY(f.mode(QStringLiteral("tcp"))->isChecked());
        QVERIFY(f.ip()->isVisibleTo(f.dialog));
        QVERIFY(!f.port()->isVisibleTo(f.dialog));
        QVERIFY(!f.scan()->isVisibleTo(f.dialog));

        // The ports as the system lists them, or "COM1" alone.
        QStringList expected_ports = list_serial_ports();
        if (expected_ports.isEmpty())
            expected_ports << QStringLiteral("COM1");
        QStringList ports;
        for (int i = 0; i < f.port()->count(); ++i)
            ports << f.port()->itemText(i);
        QCOMPARE(ports, expected_ports);
    }

    // The full form is checked first, so that a null result from the second one means the mode was
    // left out and not that the button names have changed.
    void tcp_only_form()
    {
        AppCore core;
        Form full(&core);
        QVERIFY(full.mode(QStringLiteral("rs485")));
        QVERIFY(full.mode(QStringLiteral("ble")));
        Form tcp(&core, true);
        QVERIFY(tcp.mode(QStringLiteral("tcp")));
        QVERIFY(!tcp.mode(QStringLiteral("rs485")));
        QVERIFY(!tcp.mode(QStringLiteral("ble")));
    }

    void field_check_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // Enabled rows aim at nothing that answers: only the button matters here.
        QTest::newRow("tcp, address") << "tcp"
                                      << "127.0.0.1" << true;
        QTest::newRow("tcp, blanks only") << "tcp"
                                          << "   " << false;
        QTest::newRow("tcp, empty") << "tcp"
                                    << "" << false;
        QTest::newRow("rs485, port") << "rs485"
                                     << "/dev/orvela-no-such-port" << true;
        QTest::newRow("rs485, blanks only") << "rs485"
                                            << "  " << false;
        QTest::newRow("ble, no scan yet") << "ble"
                                          << "" << false;
    }

    // The button follows the fields; with it disabled Return starts nothing.
    void field_check()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        AppCore core;
        // A marker that no mode uses. An attempt records its mode in the core even when it fails,
        // so finding the marker intact shows that no attempt was started.
        core._conn_mode = QStringLiteral("untouched");
        // The enabled TCP row does start an attempt on Return; a port without a listener makes it
        // fail, so connected stays at zero.
        core.set_target_port(closed_port());
        Form f(&core);
        if (mode != QLatin1String("tcp"))
            f.choose(mode);
        QLineEdit *edit = nullptr;
        if (mode == QLatin1String("tcp"))
            edit = f.ip()->lineEdit();
        else if (mode == QLatin1String("rs485"))
            edit = f.port()->lineEdit();
        // BLE has no text field to type into, so there Return is sent to the dialog itself. The
        // button is compared before Return in both branches, because an attempt may change the
        // form.
        if (edit) {
            Form::type(mode == QLatin1String("tcp") ? f.ip() : f.port(), text);
            QCOMPARE(f.button()->isEnabled(), enabled);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QCOMPARE(f.button()->isEnabled(), enabled);
            QTest::keyClick(f.dialog, Qt::Key_Return);
        }
        if (!enabled) {
            QCOMPARE(core._conn_mode, QStringLiteral("untouched"));
            QCOMPARE(f.button()->text(), QStringLiteral("🔐 Se connecter"));
        }
        QCOMPARE(f.connected->count(), 0);
    }

    void connects_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("by_return");
        QTest::addColumn<QStringList>("history_before");
        QTest::addColumn<QStringList>("history_after");
        QTest::addColumn<double>("ack");
        QTest::addColumn<int>("poll");
        QTest::newRow("tcp, button, first address")
            << "tcp" << false << QStringList() << QStringList{LOOPBACK} << ACK_TIMEOUT << TCP_POLL_INTERVAL_MS;
        QTest::newRow("tcp, Return, known address moves to head")
            << "tcp" << true << QStringList{"10.0.0.9", LOOPBACK} << QStringList{LOOPBACK, "10.0.0.9"} << ACK_TIMEOUT
            << TCP_POLL_INTERVAL_MS;
        QTest::newRow("rs485, button") << "rs485" << false << QStringList{"10.0.0.9"} << QStringList{"10.0.0.9"}
                                       << RS485_ACK_TIMEOUT << RS485_POLL_INTERVAL_MS;
        QTest::newRow("rs485, Return") << "rs485" << true << QStringList() << QStringList() << RS485_ACK_TIMEOUT
                                       << RS485_POLL_INTERVAL_MS;
        QTest::newRow("ble, button") << "ble" << false << QStringList{"10.0.0.9"} << QStringList{"10.0.0.9"}
                                     << BLE_ACK_TIMEOUT << BLE_POLL_INTERVAL_MS;
    }

    // Each link against the simulator: one attempt, one signal, the core set
    // up for the mode, and no DVK frame exchanged before the signal.
    void connects()
    {
        QFETCH(QString, mode);
        QFETCH(bool, by_return);
        QFETCH(QStringList, history_before);
        QFETCH(QStringList, history_after);
        QFETCH(double, ack);
        QFETCH(int, poll);

        set_history(history_before);
        SimController ctrl;
        SimTcpServer tcp_server(ctrl);
        SimSerialServer serial_server(ctrl);
        // Two controllers with different strengths: the one at -50 is listed first, so the one at
        // -70, address ending in 01, is at index 1. Selecting index 1 below must therefore connect
        // to that address.
        if (mode == QLatin1String("ble")) {
            m_radio->add_controller(QStringLiteral("ORVELA3-1111"), QStringLiteral("C0:00:00:00:00:01"), -70, ctrl);
            m_radio->add_controller(QStringLiteral("ORVELA3-2222"), QStringLiteral("C0:00:00:00:00:02"), -50, ctrl);
        }

        AppCore core;
        // Kept for comparison at the end. A TCP connection must replace both the transport and the
        // DVK object, while serial and BLE replace the DVK object and leave the TCP transport as
        // it was.
        const auto former_tcp = core.tcp();
        const auto former_dvk = core.dvk();
        Form f(&core);
        const int items_before = f.ip()->count();
        // Starts at -1 so that the later comparison with 0 also proves that the slot ran. The slot
        // runs inside the emission and thus samples the count at that very moment.
        int requests_at_signal = -1;
        QObject::connect(f.dialog, &LoginDialog::connected, f.dialog, [&] { requests_at_signal = ctrl.request_count(); });

        QLineEdit *edit = nullptr;
        QString target;
        if (mode == QLatin1String("tcp")) {
            QVERIFY(tcp_server.start(LOOPBACK, 0));
            core.set_target_port(tcp_server.port());
            // The blanks around the address are deliberate: target holds the bare address, so the
            // comparisons below show that the dialog trims its input. The serial port name is
            // padded for the same reason.
            Form::type(f.ip(), QStringLiteral("  ") + LOOPBACK + QStringLiteral(" "));
            edit = f.ip()->lineEdit();
            target = LOOPBACK;
        } else if (mode == QLatin1String("rs485")) {
            QVERIFY(serial_server.start());
            f.choose(mode);
            Form::type(f.port(), QStringLiteral(" ") + serial_server.port_name() + QStringLiteral("  "));
            edit = f.port()->lineEdit();
            target = serial_server.port_name();
        } else {
            f.choose(mode);
            QTest::mouseClick(f.scan(), Qt::LeftButton);
            QCOMPARE(f.ble_list()->count(), 2);
            // The weaker one: the choice, not the first entry, is connected.
            f.ble_list()->setFocus();
            QTest::keyClick(f.ble_list(), Qt::Key_Down);
            QCOMPARE(f.ble_list()->currentIndex(), 1);
            target = QStringLiteral("C0:00:00:00:00:01");
        }

        QVERIFY(f.button()->isEnabled());
        // A second attempt over TCP would meet its own lock; answer it rather than hang.
        auto no_question = answer_message_box(QMessageBox::No, 2000);
        // The by_return rows exist for TCP and serial alone; in BLE mode edit is still null and
        // the button is clicked.
        if (by_return)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            f.click_connect();

        // Compared without waiting, so the whole attempt has to be over by the time the click or
        // key press returns.
        QCOMPARE(f.connected->count(), 1);
        QVERIFY(!no_question->found);
        QCOMPARE(f.connected->at(0).at(0).value<AppCore *>(), &core);
        QCOMPARE(f.connected->at(0).at(1).toString(), mode);
        QCOMPARE(requests_at_signal, 0);
        QVERIFY(f.dialog->isHidden());
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
        QVERIFY(!f.error_shown());

        QCOMPARE(core._conn_mode, mode);
        QCOMPARE(core._ack_timeout, ack);
        QCOMPARE(core._poll_interval_ms, poll);
        QCOMPARE(ip_history(), history_after);
        // Only a success records an address, and the combo box inserts none.
        QCOMPARE(f.ip()->count(), items_before);
        QVERIFY(core.dvk() != former_dvk);

        // TCP is the one mode that takes a session lock. The other modes must create neither a
        // lock object nor a session file.
        if (mode == QLatin1String("tcp")) {
            QVERIFY(core.tcp() != former_tcp);
            QVERIFY(core.tcp()->is_connected());
            QCOMPARE(core.target_ip, target);
            QVERIFY(core._session_lock);
            QVERIFY(lock_is_held(target));
            // One attempt, even by Return.
            QTRY_COMPARE(tcp_server.connections_accepted(), 1);
            // Releasing through the core and probing again shows that the lock found above was the
            // core's own.
            core._session_lock->release();
            QVERIFY(!lock_is_held(target));
        } else {
            QVERIFY(!core._session_lock);
            QVERIFY(QDir(lock_dir()).entryList({QStringLiteral("session_*")}).isEmpty());
            QCOMPARE(core.tcp(), former_tcp);
            if (mode == QLatin1String("rs485")) {
                QCOMPARE(core._serial_port, target);
                QVERIFY(core.ser()->is_connected());
            } else {
                QCOMPARE(core._ble_address, target);
                QVERIFY(core.ble()->is_connected());
                QCOMPARE(core.ble()->address(), target);
            }
        }
        // Still zero after the checks above: connecting alone sends no request to the controller.
        QCOMPARE(ctrl.request_count(), 0);
        core.mode_transport()->disconnect();
    }

    // One row for each way an attempt can fail. In the last row the device is listed but carries
    // no address, so the attempt stops with a message about the selection instead of a failed
    // connection.
    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");  // "%1" is the refused TCP port
        QTest::addColumn<QString>("focus");    // what the user corrects next holds the keyboard
        QTest::newRow("tcp, refused") << "tcp" << LOOPBACK << "Impossible de contacter 127.0.0.1:%1"
                                      << "login_ip";
        QTest::newRow("rs485, no such port") << "rs485"
                                             << "/dev/orvela-no-such-port"
                                             << "Impossible d'ouvrir /dev/orvela-no-such-port"
                                             << "login_port";
        QTest::newRow("ble, refuses connections") << "ble"
                                                  << "C0:00:00:00:00:09"
                                                  << "Impossible de se connecter au contrôleur.\n"
                                                     "Vérifiez qu'il est allumé et à proximité."
                                                  << "login_ble_list";
        QTest::newRow("ble, entry without address")
            << "ble"
            << ""
            << "Aucun appareil BLE sélectionné."
            << "login_ble_list";
    }

    // Every failure leaves the form ready for another attempt and the core's
    // time-outs alone; only the mode (and its target) are recorded.
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        const quint16 refused = closed_port();
        QVERIFY(refused != 0);
        set_history({QStringLiteral("10.0.0.9")});
        // A bare device, not a controller: its name gets it into the scan list, but no simulated
        // controller stands behind it.
        if (mode == QLatin1String("ble"))
            m_radio->add_device({QStringLiteral("ORVELA3-9999"), target, -55, {}});

        AppCore core;
        // Recognisable values set beforehand. A successful connection overwrites them with those
        // of the mode, so finding 7.5 and 7 afterwards shows that a failure does not.
        core.set_ack_timeout(7.5);
        core.set_poll_interval(7);
        core.set_target_port(refused);
        Form f(&core);
        QVERIFY(f.activate());
        if (mode == QLatin1String("tcp")) {
            Form::type(f.ip(), target);
        } else if (mode == QLatin1String("rs485")) {
            f.choose(mode);
            Form::type(f.port(), target);
        } else {
            f.choose(mode);
            QTest::mouseClick(f.scan(), Qt::LeftButton);
            QCOMPARE(f.ble_list()->count(), 1);
        }
        // Armed before the click, because a modal box runs its own event loop inside the click and
        // the lines after it would not be reached until the box closed.
        auto no_question = answer_message_box(QMessageBox::No, 500);
        f.click_connect();

        QCOMPARE(f.connected->count(), 0);
        QVERIFY(!no_question->found);
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.error_shown());
        QCOMPARE(f.error()->text(), message.contains(QLatin1String("%1")) ? message.arg(refused) : message);
        // Differs from the lock symbol shown on a fresh form: the label changes once an attempt
        // has been made.
        QCOMPARE(f.button()->text(), QStringLiteral("→ Se connecter"));
        QTRY_COMPARE(f.focused(), f.get<QWidget>(focus.toLatin1().constData()));
        // A refused address or port is selected, so the next one is typed over it.
        if (auto *combo = f.dialog->findChild<QComboBox *>(focus); combo && combo->lineEdit())
            QCOMPARE(combo->lineEdit()->selectedText(), target);
        // Goes through the buttons and combo boxes of all the modes, including those hidden now,
        // since a control left disabled would show up after a change of mode.
        for (QWidget *w : f.dialog->findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w))
                QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
        QCOMPARE(core._conn_mode, mode);
        QCOMPARE(core._ack_timeout, 7.5);
        QCOMPARE(core._poll_interval_ms, 7);
        QCOMPARE(ip_history(), QStringList{QStringLiteral("10.0.0.9")});
        // Empty even in the BLE rows: the BLE address is recorded on success, whereas the IP
        // address and the serial port are stored in the core even when the attempt fails.
        QVERIFY(core._ble_address.isEmpty());
        if (mode == QLatin1String("tcp")) {
            QCOMPARE(core.target_ip, target);
            // The lock object stays in the core after the failure, but it no longer holds the
            // file.
            QVERIFY(core._session_lock);
            QVERIFY(!lock_is_held(target));
        } else {
            QVERIFY(!core._session_lock);
        }
        if (mode == QLatin1String("rs485"))
            QCOMPARE(core._serial_port, target);
    }

    // The lock is given back at once, so the next attempt of the same
    // instance takes it without a question.
    void tcp_retry_after_failure()
    {
        // The same core and dialog make both attempts; between them just the target port changes,
        // from one that refuses to one that listens.
        AppCore core;
        core.set_target_port(closed_port());
        Form f(&core);
        Form::type(f.ip(), LOOPBACK);
        f.click_connect();
        QVERIFY(f.error_shown());

        SimController ctrl;
        SimTcpServer server(ctrl);
        QVERIFY(server.start(LOOPBACK, 0));
        core.set_target_port(server.port());
        auto no_question = answer_message_box(QMessageBox::No, 500);
        f.click_connect();
        QVERIFY(!no_question->found);
        QCOMPARE(f.connected->count(), 1);
        QVERIFY(!f.error_shown());
        // The lock must be held again after the success, which shows that the first attempt's
        // release did not leave the second one without protection.
        QVERIFY(lock_is_held(LOOPBACK));
        core._session_lock->release();
        core.tcp()->disconnect();
    }

    // Two independent outcomes are checked: whether the connection is made, and whether the core
    // then owns the lock file. They differ in the last row, where the user forces the connection
    // while the other holder keeps its lock.
    void lock_question_data()
    {
        QTest::addColumn<bool>("live_holder");  // else a file left behind by a stuck instance
        QTest::addColumn<int>("answer");        // QMessageBox::Yes / No, or 0 for Escape
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("ours_after");  // the core's lock holds the file
        QTest::newRow("No cancels") << true << int(QMessageBox::No) << false << false;
        QTest::newRow("Escape cancels") << true << 0 << false << false;
        QTest::newRow("Yes takes a file left behind over") << false << int(QMessageBox::Yes) << true << true;
        QTest::newRow("Yes goes on when the holder lives") << true << int(QMessageBox::Yes) << true << false;
    }

    void lock_question()
    {
        QFETCH(bool, live_holder);
        QFETCH(int, answer);
        QFETCH(bool, connects);
        QFETCH(bool, ours_after);

        SimController ctrl;
        SimTcpServer server(ctrl);
        QVERIFY(server.start(LOOPBACK, 0));
        const QString path = QDir(lock_dir()).filePath(SessionLock::lock_file_name(LOOPBACK));
        // QLockFile does not create missing folders, so the folder has to exist before tryLock()
        // or the direct write below.
        QVERIFY(QDir().mkpath(lock_dir()));
        // Plays the other instance from within this process. In the rows without a live holder it
        // is never locked, and the file is written by hand instead.
        QLockFile other(path);
        if (live_holder) {
            QVERIFY(other.tryLock(0));
        } else {
            // The file carries lock contents, so it is taken for a running instance and the
            // question appears, yet no lock object holds it. That is why answering Yes can take it
            // over.
            const QByteArray contents = own_lock_contents(path);
            QVERIFY(!contents.isEmpty());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Checks that the contents were written in full. The file is closed at the end of this
            // block, which flushes it before the dialog looks at it.
            QCOMPARE(f.write(contents), contents.size());
        }

        AppCore core;
        core.set_target_port(server.port());
        Form f(&core);
        QVERIFY(f.activate());
        Form::type(f.ip(), LOOPBACK);

        bool default_no = false;
        // Runs while the box is open, inside the click below. Returning false leaves a window that
        // is not a message box unanswered. The captured locals outlive the click.
        auto seen = answer_modal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return false;
            // Read here because the box exists just during the question. With No as the default, a
            // stray Return does not force a second connection.
            default_no = box->defaultButton() == box->button(QMessageBox::No);
            if (answer == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(QMessageBox::StandardButton(answer)), Qt::LeftButton);
            return true;
        });
        f.click_connect();

        QVERIFY(seen->found);
        QVERIFY(seen->answered);
        QCOMPARE(seen->title, QStringLiteral("Session déjà active"));
        QCOMPARE(seen->text, QStringLiteral("Une autre instance du BenchKit semble déjà connectée à 127.0.0.1. "
                                            "Continuer quand même peut causer des écritures concurrentes.\n\n"
                                            "Forcer la connexion ?"));
        QVERIFY(default_no);
        // With a refusal, the server must have seen no connection either: the question is asked
        // before the link is opened, not after.
        QCOMPARE(f.connected->count(), connects ? 1 : 0);
        QCOMPARE(core.tcp()->is_connected(), connects);
        QTRY_COMPARE(server.connections_accepted(), connects ? 1 : 0);
        // Cancelling is the user's choice and not a failure, so the form stays usable without an
        // error line, and neither a lock object nor a history entry is left.
        if (!connects) {
            QVERIFY(!f.error_shown());
            QVERIFY(f.dialog->isVisible());
            QVERIFY(f.button()->isEnabled());
            QCOMPARE(f.button()->text(), QStringLiteral("→ Se connecter"));
            QVERIFY(!core._session_lock);
            QVERIFY(ip_history().isEmpty());
            // Back at the address, which the user changes or tries again.
            QTRY_COMPARE(f.focused(), static_cast<QWidget *>(f.ip()));
        } else {
            QVERIFY(core._session_lock);
            QCOMPARE(ip_history(), QStringList{LOOPBACK});
        }
        // Each row enters one of these branches. The row with the file left behind enters the
        // first, where releasing deletes the file. The three with a live holder enter the second,
        // where the file must survive whatever the core does.
        if (ours_after) {
            QVERIFY(lock_is_held(LOOPBACK));
            core._session_lock->release();
            QVERIFY(!QFileInfo::exists(path));
        } else if (live_holder) {
            QVERIFY(QFileInfo::exists(path));
            if (core._session_lock)
                core._session_lock->release();  // holds nothing: the file stays the other's
            QVERIFY(QFileInfo::exists(path));
        }
        core.tcp()->disconnect();
    }

    // A lock that cannot be made at all is no other instance: no question.
    void lock_folder_not_writable()
    {
        // A regular file under the folder's name makes creating the folder fail, so the lock
        // cannot be made. The connection has to go through all the same.
        QFile blocker(lock_dir());  // a file where the lock folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        SimController ctrl;
        SimTcpServer server(ctrl);
        QVERIFY(server.start(LOOPBACK, 0));
        AppCore core;
        core.set_target_port(server.port());
        Form f(&core);
        Form::type(f.ip(), LOOPBACK);
        auto no_question = answer_message_box(QMessageBox::No, 500);
        f.click_connect();

        QVERIFY(!no_question->found);
        QCOMPARE(f.connected->count(), 1);
        QVERIFY(core.tcp()->is_connected());
        QCOMPARE(ip_history(), QStringList{LOOPBACK});
        core.tcp()->disconnect();
    }

    // The audio device is the strongest at -30 but is left out, since it is no controller. The
    // rest are sorted by strength, and the two at -70 keep the order in which they were added, B70
    // before E70.
    void ble_scan_list()
    {
        m_radio->add_controller(QStringLiteral("ORVELA3-A81"), QStringLiteral("C0:00:00:00:00:01"), -81, m_ble_ctrl);
        m_radio->add_device({QStringLiteral("Casque audio"), QStringLiteral("C0:00:00:00:00:02"), -30, {}});
        m_radio->add_controller(QStringLiteral("ORVELA3-B70"), QStringLiteral("C0:00:00:00:00:03"), -70, m_ble_ctrl);
        m_radio->add_controller(QStringLiteral("ORVELA3-C60"), QStringLiteral("C0:00:00:00:00:04"), -60, m_ble_ctrl);
        m_radio->add_controller(QStringLiteral("ORVELA3-D80"), QStringLiteral("C0:00:00:00:00:05"), -80, m_ble_ctrl);
        m_radio->add_controller(QStringLiteral("ORVELA3-E70"), QStringLiteral("C0:00:00:00:00:06"), -70, m_ble_ctrl);

        AppCore core;
        Form f(&core);
        f.choose(QStringLiteral("ble"));
        QVERIFY(!f.button()->isEnabled());
        QCOMPARE(f.ble_list()->placeholderText(), QStringLiteral("Aucun — lancez un scan"));
        QCOMPARE(f.scan()->text(), QStringLiteral("Rechercher des contrôleurs"));
        QTest::mouseClick(f.scan(), Qt::LeftButton);

        // The values sit at the limits of the wording: -60 is still "fort", -70 and -80 are
        // "moyen", and -81 is "faible". The serial number is the part of the name after the dash,
        // so "ORVELA3-C60" gives "C60".
        const QStringList expected{
            QStringLiteral("S/N C60  —  Signal fort (-60 dBm)"),
            QStringLiteral("S/N B70  —  Signal moyen (-70 dBm)"),
            QStringLiteral("S/N E70  —  Signal moyen (-70 dBm)"),
            QStringLiteral("S/N D80  —  Signal moyen (-80 dBm)"),
            QStringLiteral("S/N A81  —  Signal faible (-81 dBm)"),
        };
        const QStringList addresses{"C0:00:00:00:00:04", "C0:00:00:00:00:03", "C0:00:00:00:00:06",
                                    "C0:00:00:00:00:05", "C0:00:00:00:00:01"};
        QStringList texts, data;
        for (int i = 0; i < f.ble_list()->count(); ++i) {
            texts << f.ble_list()->itemText(i);
            // The item data holds the full address, which the text does not show; it is what a
            // connection uses, so its order must follow that of the texts.
            data << f.ble_list()->itemData(i).toString();
        }
        QCOMPARE(texts, expected);
        QCOMPARE(data, addresses);
        QCOMPARE(f.ble_list()->currentIndex(), 0);
        QVERIFY(f.button()->isEnabled());
        QVERIFY(!f.error_shown());
        QCOMPARE(f.scan()->text(), QStringLiteral("Rechercher des contrôleurs"));
        QVERIFY(f.scan()->isEnabled());
    }

    void ble_scan_failures_data()
    {
        QTest::addColumn<QString>("scan_error");  // empty: the scan works but finds no controller
        QTest::addColumn<QString>("message");
        QTest::newRow("scan fails") << "adaptateur Bluetooth absent"
                                    << "Erreur scan BLE : adaptateur Bluetooth absent";
        QTest::newRow("nothing found") << ""
                                       << "Aucun contrôleur ORVELA3 détecté à proximité.";
        // Qt's text after the French, as a machine without an adapter reports it: two lines.
        QTest::newRow("no adapter") << "Aucun adaptateur Bluetooth utilisable (Cannot find valid Bluetooth adapter.)"
                                    << "Erreur scan BLE : Aucun adaptateur Bluetooth utilisable "
                                       "(Cannot find valid Bluetooth adapter.)";
    }

    void ble_scan_failures()
    {
        QFETCH(QString, scan_error);
        QFETCH(QString, message);
        m_radio->add_device({QStringLiteral("Casque audio"), QStringLiteral("C0:00:00:00:00:02"), -30, {}});
        // With an error set, a controller is in range as well, so the empty list checked later
        // comes from the error and not from a lack of devices. Without one, just the audio device
        // is there and the scan finds no controller.
        if (!scan_error.isEmpty()) {
            m_radio->add_controller(QStringLiteral("ORVELA3-1"), QStringLiteral("C0:00:00:00:00:01"), -40, m_ble_ctrl);
            m_radio->set_scan_error(scan_error);
        }
        AppCore core;
        Form f(&core);
        QVERIFY(f.activate());
        f.choose(QStringLiteral("ble"));
        QTest::mouseClick(f.scan(), Qt::LeftButton);

        QVERIFY(f.error_shown());
        QCOMPARE(f.error()->text(), message);
        // The scan button, disabled while it ran, has the keyboard again for another scan.
        QTRY_COMPARE(f.focused(), static_cast<QWidget *>(f.scan()));
        // At the form's fixed size every line of the block keeps its full
        // height, one under the other, and the error line is not covered.
        QLabel *found = nullptr;
        for (QLabel *l : f.dialog->findChildren<QLabel *>())
            if (l->text() == QStringLiteral("Appareil détecté :"))
                found = l;
        QVERIFY(found);
        // Keeps a picture of the form for each row and font set; the result of saving is not
        // checked. Blanks in the row name become underscores, so "scan fails" gives
        // "login_ble_error_scan_fails_" followed by the font set.
        f.dialog->grab().save(grab_path(QStringLiteral("login_ble_error_%1_%2.png")
                                            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                                                 font_set::wanted())));
        // Listed from top to bottom as they must appear; the loop below depends on this order.
        const QList<QWidget *> column = {f.scan(), found, f.ble_list(), f.error(), f.button()};
        int bottom = 0;
        for (QWidget *w : column) {
            const QRect r(w->mapTo(f.dialog, QPoint(0, 0)), w->size());
            // A wrapped label needs more height the narrower it is, so its need is computed for
            // the width it really has. The other widgets are held to their minimum hint.
            const int need = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
            QVERIFY2(r.height() >= need, qPrintable(QStringLiteral("%1: %2 px high, needs %3 (hint %4, form needs %5)").arg(w->objectName()).arg(r.height()).arg(need).arg(w->sizeHint().height()).arg(f.dialog->layout()->minimumSize().height())));
            QVERIFY2(r.top() >= bottom, qPrintable(QStringLiteral("%1 at %2, the line above ends at %3").arg(w->objectName()).arg(r.top()).arg(bottom)));
            // QRect::bottom() is the last row inside the rectangle, hence the + 1. A widget at 10
            // with a height of 20 has a bottom() of 29, so the next one may start at 30.
            bottom = r.bottom() + 1;
        }
        QVERIFY(bottom <= f.dialog->height());
        QCOMPARE(f.ble_list()->count(), 0);
        QVERIFY(!f.button()->isEnabled());
        QCOMPARE(f.scan()->text(), QStringLiteral("Rechercher des contrôleurs"));
        QVERIFY(f.scan()->isEnabled());

        // A later scan that works clears the line.
        m_radio->set_scan_error(std::nullopt);
        // In the rows with an error the earlier controller is still in range beside this one,
        // while in the "nothing found" row this is the sole one. The check on the list therefore
        // asks for at least one entry.
        m_radio->add_controller(QStringLiteral("ORVELA3-2"), QStringLiteral("C0:00:00:00:00:03"), -40, m_ble_ctrl);
        QTest::mouseClick(f.scan(), Qt::LeftButton);
        QVERIFY(!f.error_shown());
        QVERIFY(f.ble_list()->count() >= 1);
        QVERIFY(f.button()->isEnabled());
        // After a scan that finds something, the keyboard moves on to the list, where the user
        // chooses next; after a failed scan it went back to the scan button.
        QTRY_COMPARE(f.focused(), static_cast<QWidget *>(f.ble_list()));
    }

    // Covers both editable combo boxes and the button, since each handles keys in its own way
    // before the event can move up to the dialog.
    void escape_stays_with_the_host_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("address field") << "ip";
        QTest::newRow("port field") << "port";
        QTest::newRow("connect button") << "button";
    }

    // Embedded, Escape reaches the veil and the form stays shown.
    void escape_stays_with_the_host()
    {
        QFETCH(QString, focus);
        AppCore core;
        Form f(&core);
        QWidget *target = nullptr;
        if (focus == QLatin1String("ip")) {
            target = f.ip()->lineEdit();
        } else if (focus == QLatin1String("port")) {
            f.choose(QStringLiteral("rs485"));
            target = f.port()->lineEdit();
        } else {
            target = f.button();
        }
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        // Exactly one: zero would mean that a widget or the dialog swallowed the key. A QDialog
        // normally closes on Escape, which the visibility checks below rule out.
        QCOMPARE(f.veil.escapes, 1);
        QVERIFY(f.dialog->isVisible());
        QVERIFY(!f.dialog->isHidden());
        QCOMPARE(f.connected->count(), 0);
    }
};

int main(int argc, char **argv)
{
    // Before anything touches QSettings: its paths are fixed on first use.
    QTemporaryDir config_home;
    // Stops instead of going on without a private folder: set_history() clears the whole store,
    // which would otherwise be the user's own settings.
    if (!config_home.isValid())
        return 1;
    // On Unix systems native user settings live below this folder, so it is set even before
    // QApplication is created.
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QApplication app(argc, argv);
    // Created after the application object, which widgets need. The result of qExec becomes the
    // exit code, zero when all the tests pass.
    TestLogin tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_login.moc"
