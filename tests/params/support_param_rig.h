#pragma once

// A connection core talking over TCP to a simulated controller on loopback,
// with a data model and helpers to run a tab's edit dialog.

#include "link/data_model.h"
#include "link/dvk_frame.h"
#include "link/qt_workers.h"
#include "message_box_helper.h"
#include "params/qt_param_dialogs.h"
#include "sim_controller.h"
#include "sim_tcp_server.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

struct ParamRig
{
    SimController sim;
    SimTcpServer server{sim};
    AppCore core;
    DataModel model;

    bool start()
    {
        if (!server.start(QStringLiteral("127.0.0.1"), 0))
            return false;
        core.set_target_ip(QStringLiteral("127.0.0.1"));
        // Room for a sanitizer build on a loaded machine.
        core.set_ack_timeout(0.5);
        return core.tcp()->connect(core.target_ip, server.port());
    }

    // Writes of object 2 to a connector that the controller received.
    int writes(int conn) const { return sim.count_requests({int(dvk::CMD_WRITE), 2, conn}); }
    // Connectors of the object-2 writes, in order.
    QList<int> write_order() const
    {
        QList<int> out;
        for (const SimRequest &r : sim.requests())
            if (r.valid && r.command == dvk::CMD_WRITE && r.object == 2)
                out << r.connector;
        return out;
    }
    void silence_writes(int conn, int times = -1) { sim.add_fault(SimFault::silence({int(dvk::CMD_WRITE), 2, conn}, times)); }
};

// What to do in the dialog that the next row click opens.
struct DialogAction
{
    QString typed;    // numeric: the text typed in the spin box
    int choice = -1;  // choice: the item index
    QString address;  // address pair: the text of the field
    bool cancel = false;
};

// Arms a watcher that acts on the next edit dialog.
[[nodiscard]] inline std::shared_ptr<ModalSeen> act_on_dialog(const DialogAction &a)
{
    return answer_modal([a](QWidget *w) {
        if (auto *d = qobject_cast<ParamEditDialog *>(w)) {
            if (a.cancel) {
                QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
                return true;
            }
            if (d->spin() && !a.typed.isEmpty()) {
                d->spin()->setFocus();
                d->spin()->selectAll();
                QTest::keyClicks(d->spin(), a.typed);
            }
            if (d->combo() && a.choice >= 0)
                d->combo()->setCurrentIndex(a.choice);
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        }
        if (auto *d = qobject_cast<IpPairDialog *>(w)) {
            if (a.cancel) {
                QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
                return true;
            }
            if (!a.address.isEmpty())
                d->field()->setText(a.address);
            QTest::mouseClick(d->ok_button(), Qt::LeftButton);
            return true;
        }
        return false;
    });
}
