/*
 * Shows a controller's Bluetooth, Ethernet and BACnet settings as text rows and reads part of them
 * from the device. comm_window_read collects key and text pairs through a device job, and
 * comm_apply_read hands that map to the shared tab code. Changes in the model and calls to
 * update_field both end in _set_field, which finds the label by its key. The BACnet rows are the
 * exception: they are worked out from several model values together, so a change to one of those
 * values recomputes them all.
 */
#include "control/qt_comm.h"
#include "control/tab_host.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_read.h"

#include "shell/qt_tab_page.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "link/qt_workers.h"
#include "shell/qt_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace {

const QString LABEL_STYLE = QStringLiteral("color: %1; font-size: 12px;").arg(colors::subtle.name());
const QString VALUE_STYLE = QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(colors::hg_blue.name());

// Keys whose change re-derives the BACnet rows.
const QString BACNET_KEYS[] = {QStringLiteral("BACNETmode"), QStringLiteral("P117"), QStringLiteral("P118"),
                               QStringLiteral("BACNETserveur"), QStringLiteral("BACNET_DESC")};

// Keys of the rows whose text _refresh_bacnet computes. They name labels, not controller values,
// and _set_field refuses them.
const QString KEY_MODE_VAL = QStringLiteral("BACNETmode_val");
const QString KEY_ID_VAL = QStringLiteral("BACNETid_val");
const QString KEY_LINK_VAL = QStringLiteral("BACNETlink_val");

bool is_bacnet_key(const QString &key)
{
    for (const QString &k : BACNET_KEYS)
        if (k == key)
            return true;
    return false;
}

bool is_derived_key(const QString &key) { return key == KEY_MODE_VAL || key == KEY_ID_VAL || key == KEY_LINK_VAL; }

}  // namespace

// ---------------------------------------------------------------- CommunicationTab
CommunicationTab::CommunicationTab(AppCore *app_core, DataModel *model, QWidget *parent)
    : ControlTab(parent), _app(app_core)
{
    // build() hands the refresh button back through the pointer, so the connect has to come after
    // it.
    QVBoxLayout *col = tab_scaffold::build(this, &_btn_refresh);
    connect(_btn_refresh, &QPushButton::clicked, this, &ControlTab::refresh_requested);

    // Puts a separator between rows but none above the first, and registers each value label in
    // _fields under its key. A row left out of _fields would never be updated.
    auto add_rows = [this](QVBoxLayout *card, std::initializer_list<std::pair<const char *, const char *>> rows) {
        bool first = true;
        for (const auto &[key, label] : rows) {
            if (!first)
                card->addWidget(tab_scaffold::hsep());
            first = false;
            QLabel *value = nullptr;
            card->addWidget(tab_scaffold::value_row(QString::fromUtf8(label), LABEL_STYLE, VALUE_STYLE, &value));
            _fields.insert(QString::fromUtf8(key), value);
        }
    };

    // Bluetooth
    auto *ble = new Card();
    _btn_restart = new QPushButton(QStringLiteral("🔄 Redémarrer BLE"));
    ble->layout()->addWidget(tab_scaffold::title_bar(QStringLiteral("ble_title_bar"),
                                                     QStringLiteral("INTERFACE BLUETOOTH"), _btn_restart,
                                                     QStringLiteral("230,126,34")));
    add_rows(ble->layout(), {{"EtatBLE", "Etat BLE :"}, {"BLEclient", "Client BLE :"}, {"MAC_BLE", "Adresse MAC BLE :"}});
    ble->layout()->addStretch(1);
    col->addWidget(ble);
    connect(_btn_restart, &QPushButton::clicked, this, &CommunicationTab::_restart_ble);

    // Ethernet
    auto *eth = new Card(QStringLiteral("Interface Ethernet"));
    add_rows(eth->layout(), {{"IP_current", "Adresse IP courante :"}, {"IP_mask", "Masque sous-réseau :"}, {"IP_gateway", "Passerelle par défaut:"}, {"MAC_ETH", "Adresse MAC Ethernet :"}});
    eth->layout()->addStretch(1);
    col->addWidget(eth);

    // BACnet; the master-link row follows its own line, inside one widget so it hides whole.
    auto *bac = new Card(QStringLiteral("Paramétrage BACnet"));
    // _refresh_bacnet uses these two labels and the master-link one without a null check, so all
    // three must be registered before its first call.
    add_rows(bac->layout(), {{"BACNETmode_val", "Mode du contrôleur :"}, {"BACNETid_val", "ID contrôleur (DOI):"}});
    _link_row = new QWidget();
    _link_row->setObjectName(QStringLiteral("value_row"));
    auto *link_col = new QVBoxLayout(_link_row);
    link_col->setContentsMargins(0, 0, 0, 0);
    link_col->setSpacing(0);
    link_col->addWidget(tab_scaffold::hsep());
    QLabel *link_value = nullptr;
    QWidget *link = tab_scaffold::value_row(QStringLiteral("Régulateur maître :"), LABEL_STYLE, VALUE_STYLE, &link_value);
    link->layout()->setContentsMargins(0, 6, 0, 6);
    link_col->addWidget(link);
    // Registered by hand, because this row is built without add_rows to keep its separator inside
    // _link_row.
    _fields.insert(KEY_LINK_VAL, link_value);
    bac->layout()->addWidget(_link_row);
    bac->layout()->addStretch(1);
    col->addWidget(bac);

    col->addStretch(1);

    // The queued connection opens the box from the event loop, after the code that emitted the
    // signal has moved on.
    connect(
        this, &CommunicationTab::show_warning, this,
        [this](const QString &title, const QString &text) { tab_scaffold::warning_box(this, title, text); },
        Qt::QueuedConnection);

    // Comes after the rows are built, since a model change writes to them. The refresh then gives
    // the BACnet rows their first text, "--" where the model has nothing, and shows or hides the
    // master-link row.
    set_model(model);
    _refresh_bacnet();
}

CommunicationTab::~CommunicationTab() = default;

// Drops the connection to the former model first, so its changes no longer reach the labels. A
// null model is accepted: the BACnet values then read as empty. Nothing is redrawn here; labels
// follow the changes that come afterwards.
void CommunicationTab::set_model(DataModel *model)
{
    if (_model_conn)
        disconnect(_model_conn);
    _model = model;
    if (model)
        _model_conn = connect(model, &DataModel::value_changed, this, &CommunicationTab::_on_value);
}

// A key without a label is ignored. For a BACnet source key the rows are recomputed from the
// model, not from the text passed in, so the model must already hold the new value.
void CommunicationTab::_set_field(const QString &key, const QString &text)
{
    if (is_derived_key(key))
        return;
    if (QLabel *label = _fields.value(key))
        label->setText(text);
    if (is_bacnet_key(key))
        _refresh_bacnet();
}

void CommunicationTab::_on_value(const QString &key, const QString &text) { _set_field(key, text); }

void CommunicationTab::update_field(const QString &key, const QString &text) { _set_field(key, text); }

void CommunicationTab::_refresh_bacnet()
{
    auto get = [this](const char *key) {
        return _model ? _model->get(QString::fromLatin1(key), QString()).trimmed() : QString();
    };
    const QString mode = get("BACNETmode");
    const QString server = get("BACNETserveur");
    const QString desc = get("BACNET_DESC");
    QString id = get("P117");
    if (id.isEmpty())
        id = QStringLiteral("--");
    QString master_id = get("P118");
    if (master_id.isEmpty())
        master_id = QStringLiteral("--");

    // Matches by prefix and ignores case, with or without the circumflex: "ESCLAVE" becomes
    // "esclave", starts with "escl" and shows "Esclave". A mode that is neither master nor slave
    // is shown as it came.
    const QString m = mode.toLower();
    const bool master = m.startsWith(QStringLiteral("maît")) || m.startsWith(QStringLiteral("mait"))
                        || m == QStringLiteral("master");
    const bool slave = !master && (m.startsWith(QStringLiteral("escl")) || m == QStringLiteral("slave"));

    QString mode_text = master ? QStringLiteral("Maître") : slave ? QStringLiteral("Esclave")
                                                                  : mode;
    if (mode_text.isEmpty())
        mode_text = QStringLiteral("--");
    _fields.value(KEY_MODE_VAL)->setText(mode_text);
    _fields.value(KEY_ID_VAL)->setText(id);

    if (slave) {
        // "conn" also occurs in "non connecté" and "déconnecté", hence the exclusions; an empty
        // state counts as not connected. With P118 "12" and description "CTA", "Connecté" gives
        // "CTA (ID 12)", or "ID 12" without a description, while "Non connecté" gives "Non
        // connecté (ID 12)".
        const QString s = server.toLower();
        const bool connected = s.contains(QStringLiteral("conn")) && !s.contains(QStringLiteral("non"))
                               && !s.contains(QStringLiteral("déconn")) && !s.contains(QStringLiteral("decon"));
        QString text;
        if (connected)
            text = desc.isEmpty() ? QStringLiteral("ID %1").arg(master_id)
                                  : QStringLiteral("%1 (ID %2)").arg(desc, master_id);
        else
            text = QStringLiteral("Non connecté (ID %1)").arg(master_id);
        _fields.value(KEY_LINK_VAL)->setText(text);
        _link_row->setVisible(true);
    } else {
        // The label keeps its old text while hidden; the slave branch rewrites it before showing
        // the row again.
        _link_row->setVisible(false);
    }
}

// Only passes the request on: the tab itself sends nothing to the controller.
void CommunicationTab::_restart_ble()
{
    Q_EMIT restart_requested(2);
}

// ---------------------------------------------------------------- the window's read

using namespace tab_read;

QVariantMap comm_window_read(const QString &, const DeviceJob &job)
{
    const DvkDriver &dvk = *job.dvk();
    const double tout = job.tout();
    QVariantMap out;
    // This first read also tells whether the controller answers. Without a reply the job ends here
    // instead of waiting out the timeout of each read below; a later read that fails only leaves
    // its own key out.
    const auto ip = dvk.read_flash_parameter(CONN_IP_ADDR, tout);
    if (!ip)
        return no_response();
    out.insert(QStringLiteral("IP_current"), ipv4_from_word(*ip));
    if (const auto mask = dvk.read_flash_parameter(CONN_NETMASK_IP, tout))
        out.insert(QStringLiteral("IP_mask"), ipv4_from_word(*mask));
    if (const auto gw = dvk.read_flash_parameter(CONN_GATEWAY_IP, tout))
        out.insert(QStringLiteral("IP_gateway"), ipv4_from_word(*gw));
    // Has no row of its own: it supplies the master's name in the master-link row.
    if (const auto desc = dvk.read_device_description(2, tout); desc && !desc->isEmpty())
        out.insert(QStringLiteral("BACNET_DESC"), *desc);
    // The address is split over two words, and it is reported only when both arrived, so half an
    // address is never shown.
    const auto mac_l = dvk.read_flash_parameter(CONN_MAC_ADDR_L, tout);
    const auto mac_h = dvk.read_flash_parameter(CONN_MAC_ADDR_H, tout);
    if (mac_l && mac_h)
        out.insert(QStringLiteral("MAC_ETH"), mac_from_words(*mac_h, *mac_l));
    // Unlike MAC_ETH, this key is put in the map in every case. Both words at zero mean no address
    // is set; a single zero word is still formatted as part of one.
    const auto ble_l = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_L, tout);
    const auto ble_h = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_H, tout);
    if (!ble_l || !ble_h || (*ble_l == 0 && *ble_h == 0))
        out.insert(QStringLiteral("MAC_BLE"), QStringLiteral("Non configurée"));
    else
        out.insert(QStringLiteral("MAC_BLE"), mac_from_words(*ble_h, *ble_l));
    return out;
}

void comm_apply_read(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    tab_read::apply_fields(host, tab, data);
}
