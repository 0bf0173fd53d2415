// The PROG. HORAIRE page driven through its widgets against the simulated
// controller: grid and panel after a read, cell clicks into the transition
// dialog, the copy and erase questions, and the banners.
#include "folder_test_main.h"
#include "banner_owner_rows.h"
#include "message_box_helper.h"
#include "schedule_records.h"
#include "support_sim_link.h"

#include "link/data_model.h"
#include "shell/qt_styles.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"
#include "timeprog/qt_schedule_dialogs.h"
#include "grab_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Matches the exact label among all descendants of w, so a short form counts as another box: the
// transition dialog has "Je" where the copy dialog has "Jeu". Null when nothing matches, and
// callers that pass the result straight to a click rely on the label being there.
QCheckBox *check(QWidget *w, const QString &text)
{
    for (QCheckBox *b : w->findChildren<QCheckBox *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Reads the day boxes back into a transition's day mask, Monday in bit 0 up to Sunday in bit 6:
// "Sa" and "Di" ticked give 32 + 64 = 96. A missing box counts as unticked.
int ticked_mask(QWidget *dlg)
{
    static const char *days[7] = {"Lu", "Ma", "Me", "Je", "Ve", "Sa", "Di"};
    int mask = 0;
    for (int d = 0; d < 7; ++d)
        if (QCheckBox *c = check(dlg, QLatin1String(days[d])); c && c->isChecked())
            mask |= 1 << d;
    return mask;
}

}  // namespace

class TestScheduleTab : public QObject
{
    Q_OBJECT

private:
    SimLink link;
    // Declared after link, so it is destroyed before it even when cleanup() has not run.
    std::unique_ptr<ScheduleTab> tab;

    // Puts the program into the simulator and waits until the counter shows its size. A failed
    // wait leaves only this helper, not the calling test. An empty program would match the "0 /
    // 10" that a new tab already shows, so the wait would prove nothing for it.
    void load(const ScheduleTransitions &program)
    {
        link.sim->set_timetable(slots_of(program));
        tab->refresh_schedule();
        QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 10 transitions").arg(program.size()));
        // Forgets the requests of the read itself, so a test that looks at the requests afterwards
        // sees only what its own actions sent.
        link.sim->clear_requests();
    }

private Q_SLOTS:
    void initTestCase() { qApp->setStyleSheet(QSS()); }
    void init();
    void cleanup();

    void empty_program_is_all_comfort();
    void read_fills_grid_panel_and_markers();
    void cell_click_opens_the_transition_found_data();
    void cell_click_opens_the_transition_found();
    void dialog_needs_a_day_then_writes();
    void full_list_warns_before_any_dialog();
    void panel_delete_and_erase_all();
    void copy_day_dialog_presets_and_question();
    void device_errors_box_unless_suppressed();
    void partial_read_banner();
    void refit_keeps_cells_square();
    void look();
    void banner_belongs_to_one_controller_data();
    void banner_belongs_to_one_controller();
};

// Runs before every test and every data row, so no program, fault or banner carries over. If the
// link does not start, Qt Test skips the test function and no tab is built.
void TestScheduleTab::init()
{
    QVERIFY(link.start());
    tab = std::make_unique<ScheduleTab>(link.app.get());
    tab->resize(1220, 560);
}

void TestScheduleTab::cleanup()
{
    // The tab was built on link.app, so it goes before the link is stopped.
    tab.reset();
    link.stop();
}

void TestScheduleTab::empty_program_is_all_comfort()
{
    // Hour p of the week is day p / 24, hour p % 24: 53 is day 2, hour 5, the Wednesday 05h cell
    // whose tooltip is checked below. Nothing has been read yet, so this is the state of a new
    // tab.
    for (int p = 0; p < SCHEDULE_WEEK_HOURS; ++p) {
        QCOMPARE(tab->schedule_data()[size_t(p)], 3);
        QVERIFY(!tab->cell(p / 24, p % 24)->has_transition());
    }
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("0 / 10 transitions"));
    QVERIFY(tab->_counter_lbl->styleSheet().contains(QStringLiteral("#27ae60")));
    QVERIFY(tab->_warn_lbl->isHidden());
    QCOMPARE(tab->cell(2, 5)->toolTip(), QStringLiteral("Mercredi 05h → Confort"));
}

void TestScheduleTab::read_fills_grid_panel_and_markers()
{
    // tx takes days, hour, mode, then optional minutes: the last entry is Saturday 07:30 in mode
    // 1.
    load({tx(WEEKDAYS, 8, 3), tx(WEEKDAYS, 18, 2), tx(SAT, 7, 1, 30)});

    QCOMPARE(tab->cell(0, 7)->mode(), 1);  // Saturday's last transition wraps into Monday
    QCOMPARE(tab->cell(0, 8)->mode(), 3);
    QVERIFY(tab->cell(0, 8)->has_transition());
    QCOMPARE(tab->cell(4, 18)->mode(), 2);
    QCOMPARE(tab->cell(5, 7)->mode(), 1);  // 07:30 starts in the 07h cell
    QVERIFY(tab->cell(5, 7)->has_transition());
    // The marker belongs to the cell where the transition starts, not to the later hours that keep
    // its mode.
    QVERIFY(!tab->cell(5, 8)->has_transition());
    QCOMPARE(tab->cell(0, 8)->toolTip(), QStringLiteral("Lundi 08h → Confort"));
    // Panel rows in time order.
    QList<QLabel *> times;
    for (QLabel *l : tab->findChildren<QLabel *>())
        if (l->text().size() == 5 && l->text()[2] == QLatin1Char(':'))
            times.append(l);
    QStringList texts;
    for (QLabel *l : times)
        texts.append(l->text());
    // findChildren follows the object tree, so the texts are sorted before comparing; zero-padded
    // HH:MM sorts as text in time order.
    std::sort(texts.begin(), texts.end());
    QCOMPARE(texts, (QStringList{"07:30", "08:00", "18:00"}));
}

void TestScheduleTab::cell_click_opens_the_transition_found_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("hour_text");
    // The transition is found by its hour, not by the clicked day: Saturday is not among its days,
    // yet the dialog opens on it with Monday to Friday ticked.
    QTest::newRow("saturday 08h edits monday-friday") << 5 << 8 << "Modifier transition" << WEEKDAYS << "08h00";
    // Only a transition on the full hour is found, so 07:30 does not match and the dialog proposes
    // a new one at 07h00. The mask 64 is 1 << 6, the clicked Sunday.
    QTest::newRow("07h cell of a 07:30 transition is new") << 6 << 7 << "Transition horaire" << 64 << "07h00";
    QTest::newRow("empty hour is new on its day") << 2 << 3 << "Transition horaire" << 4 << "03h00";
}

void TestScheduleTab::cell_click_opens_the_transition_found()
{
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(QString, title);
    QFETCH(int, mask);
    QFETCH(QString, hour_text);
    load({tx(WEEKDAYS, 8, 3), tx(SUN, 7, 1, 30)});
    // ticked_mask() cannot return -1, so a dialog that was never read cannot pass for one with no
    // day ticked.
    int seen_mask = -1;
    QString seen_hour;
    // Set up before the click, because the modal dialog is opened and answered inside it.
    auto seen = answer_modal([&](QWidget *w) {
        seen_mask = ticked_mask(w);
        seen_hour = w->findChild<QComboBox *>()->currentText();
        return true;
    });

    QTest::mouseClick(tab->cell(day, hour), Qt::LeftButton);

    QVERIFY(seen->found);
    QCOMPARE(seen->title, title);
    QCOMPARE(seen_mask, mask);
    QCOMPARE(seen_hour, hour_text);
    // load() cleared the earlier requests, so this shows that opening the dialog sent nothing on
    // these objects.
    QVERIFY(link.requests_on({11, 12}).isEmpty());
}

void TestScheduleTab::dialog_needs_a_day_then_writes()
{
    load({tx(WEEKDAYS, 8, 3)});
    QString first_error;
    auto seen = answer_modal([&](QWidget *w) {
        // The dialog opens with the clicked Tuesday ticked; unticking it leaves no day, which the
        // first "Valider" must refuse while staying open.
        QTest::mouseClick(check(w, QStringLiteral("Ma")), Qt::LeftButton);  // untick the clicked day
        QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        for (QLabel *l : w->findChildren<QLabel *>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("Sélectionnez")))
                first_error = l->text();
        // Had the first press closed the dialog, the steps below would have nothing to act on.
        if (!w->isVisible())
            return false;
        QTest::mouseClick(check(w, QStringLiteral("Sa")), Qt::LeftButton);
        for (QRadioButton *r : w->findChildren<QRadioButton *>())
            if (r->parentWidget() == w && w->findChildren<QRadioButton *>().indexOf(r) == 0)
                r->setChecked(true);  // frost protection
        // The list has one entry per hour from 0, so index 22 is 22h.
        w->findChild<QComboBox *>()->setCurrentIndex(22);
        QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        return !w->isVisible();
    });

    QTest::mouseClick(tab->cell(1, 5), Qt::LeftButton);
    QVERIFY(seen->answered);
    QCOMPARE(first_error, QStringLiteral("Sélectionnez au moins un jour."));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("2 / 10 transitions"));
    QCOMPARE(tab->sched_transitions().last(), tx(SAT, 22, 1));
    QVERIFY(tab->cell(5, 22)->has_transition());
    QVERIFY(tab->_warn_lbl->isHidden());  // an append shows no banner
}

void TestScheduleTab::full_list_warns_before_any_dialog()
{
    ScheduleTransitions ten;
    // Ten Monday transitions at 00h to 09h fill the list exactly; the modes cycle 1, 2, 3.
    for (int h = 0; h < 10; ++h)
        ten.append(tx(MON, h, 1 + h % 3));
    load(ten);
    QVERIFY(tab->_counter_lbl->styleSheet().contains(QStringLiteral("#e74c3c")));

    auto warned = answer_message_box(QMessageBox::Ok);
    // No transition starts at 15h, so this click would add an eleventh.
    QTest::mouseClick(tab->cell(3, 15), Qt::LeftButton);
    QVERIFY(warned->found);
    QCOMPARE(warned->title, QStringLiteral("Limite atteinte"));
    QCOMPARE(warned->text, QStringLiteral("Maximum 10 transitions.\nSupprimez-en une avant d'ajouter."));

    auto dialog = answer_modal([](QWidget *) { return true; });
    // Editing adds nothing, so the limit does not stand in its way.
    QTest::mouseClick(tab->cell(0, 4), Qt::LeftButton);  // holds a transition: still opens
    QCOMPARE(dialog->title, QStringLiteral("Modifier transition"));
}

void TestScheduleTab::panel_delete_and_erase_all()
{
    load({tx(WEEKDAYS, 8, 3), tx(WEEKEND, 9, 2)});
    QList<QPushButton *> bins;
    for (QPushButton *b : tab->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("🗑️"))
            bins.append(b);
    // One delete button for each transition in the panel.
    QCOMPARE(bins.size(), 2);

    QTest::mouseClick(bins.first(), Qt::LeftButton);  // no question
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("1 / 10 transitions"));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTRY_VERIFY(!tab->_warn_lbl->isHidden());
    // With the 08:00 transition gone, the 09:00 one has moved up to the first slot; times are in
    // seconds since midnight, here 32400.
    QCOMPARE(link.sim->timetable()[0].time, quint32(9 * 3600));

    auto no = answer_message_box(QMessageBox::No);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QCOMPARE(no->text, QStringLiteral("Effacer toutes les transitions horaires ?"));
    QCOMPARE(tab->sched_transitions().size(), 1);

    auto yes = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QVERIFY(yes->answered);
    // Compared without waiting: the page empties at once, while the simulator is read only after
    // the editor is idle.
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("0 / 10 transitions"));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    // A slot with no day set is an empty one.
    QCOMPARE(link.sim->timetable()[0].days, quint8(0));
}

void TestScheduleTab::copy_day_dialog_presets_and_question()
{
    load({tx(WEEKDAYS, 8, 3), tx(WEEKEND, 8, 2), tx(MON, 12, 1)});
    QList<int> ticked_after_preset;
    // Both answers are set up before the click, since the question follows as soon as the copy
    // dialog is accepted.
    auto box = answer_message_box(QMessageBox::Yes);
    auto seen = answer_modal([&](QWidget *w) {
        auto *dlg = qobject_cast<_CopyDayDialog *>(w);
        if (!dlg)
            return false;
        QTest::mouseClick(button(w, QStringLiteral("Tous sauf source")), Qt::LeftButton);
        ticked_after_preset = dlg->target_days();
        // Clears Saturday and Sunday left by the first preset, so the result does not depend on
        // whether the next button unticks other days.
        QTest::mouseClick(button(w, QStringLiteral("Tout décocher")), Qt::LeftButton);
        QTest::mouseClick(button(w, QStringLiteral("Ouvrés (Ma-Ve)")), Qt::LeftButton);
        // The preset ticks days 1 to 4; without Thursday (3), days 1, 2 and 4 remain, the three
        // named in the question.
        QTest::mouseClick(check(w, QStringLiteral("Jeu")), Qt::LeftButton);  // leave Thursday alone
        QTest::mouseClick(button(w, QStringLiteral("✓ Copier")), Qt::LeftButton);
        return true;
    });

    QTest::mouseClick(tab->_btn_copy, Qt::LeftButton);
    QTRY_VERIFY(seen->answered);
    QTRY_VERIFY(box->found);
    const QString question = box->text;
    QCOMPARE(seen->title, QStringLiteral("Copier un jour"));
    QCOMPARE(ticked_after_preset, (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(question, QStringLiteral("Recopier le programme de <b>Lundi</b> sur :<br><b>Mardi, Mercredi, Vendredi</b> ?"
                                      "<br><br>Le programme actuel de ces jours sera <b>écrasé</b>."));
    QVERIFY(!tab->_warn_lbl->isHidden());
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    // The 12h transition was Monday's alone, so its marker on Friday proves the copy, and its
    // absence on Thursday proves that the unticked day was spared.
    QTRY_VERIFY(tab->cell(4, 12)->has_transition());
    QVERIFY(!tab->cell(3, 12)->has_transition());
}

void TestScheduleTab::device_errors_box_unless_suppressed()
{
    load({tx(WEEKDAYS, 8, 3)});
    // Timetable writes get no reply, whatever the slot.
    link.sim->add_fault(SimFault::silence({101, 11, {}}));

    // The box comes only once the write has given up waiting for a reply, hence the long limit.
    auto box = answer_message_box(QMessageBox::Ok, 15000);
    tab->editor()->write_transition(tx(MON, 22, 2), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(box->found, 15000);
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->text, QStringLiteral("Impossible d'enregistrer transition (pas de réponse du contrôleur)."));

    tab->set_suppress_errors(true);
    auto none = answer_message_box(QMessageBox::Ok, 300);
    tab->editor()->write_transition(tx(MON, 22, 2), std::nullopt);
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTest::qWait(400);
    QVERIFY(!none->found);
}

void TestScheduleTab::partial_read_banner()
{
    // load() is not used here: it waits for the full count, which a read with a silent slot need
    // not reach.
    link.sim->set_timetable(slots_of({tx(WEEKDAYS, 8, 3), tx(WEEKEND, 9, 2)}));
    // Slots count from 1 in requests, so this silences the weekend transition, index 1 of the
    // simulator's list.
    link.sim->add_fault(SimFault::silence({102, 11, 2}));
    tab->refresh_schedule();
    QTRY_VERIFY(!tab->_unread_lbl->isHidden());
    QVERIFY(tab->_unread_lbl->text().contains(QStringLiteral("slot(s) 2 sans réponse")));

    link.sim->clear_faults();
    // The banner follows the latest read: a complete one takes it away.
    tab->refresh_schedule();
    QTRY_VERIFY(tab->_unread_lbl->isHidden());
}

void TestScheduleTab::refit_keeps_cells_square()
{
    // Cell sizes come from the layout, so the window must really be shown before they are
    // measured.
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    QTRY_VERIFY(tab->cell(0, 0)->width() > 30);
    const int wide = tab->cell(0, 0)->width();
    // The opposite corner of the grid is compared, so the size has to hold across it.
    QCOMPARE(tab->cell(6, 23)->height(), wide);
    tab->resize(900, 560);
    QTRY_VERIFY(tab->cell(0, 0)->width() < wide);
    // Cells shrink with the window, but not below 24 pixels.
    QVERIFY(tab->cell(0, 0)->width() >= 24);
    QCOMPARE(tab->cell(0, 0)->height(), tab->cell(0, 0)->width());
}

void TestScheduleTab::look()
{
    load({tx(WEEKDAYS, 8, 3), tx(WEEKDAYS, 18, 2), tx(WEEKEND, 9, 3), tx(WEEKEND, 22, 1)});
    // Shows the banner without any change behind it, so that it is in the picture. The test checks
    // only that the picture is saved.
    tab->show_pending(true);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    QTest::qWait(100);
    QVERIFY(tab->grab().save(grab_path(QStringLiteral("timeprog_schedule.png"))));
}

// Both time-program tabs' not-saved banner belongs to the controller it came up for.
void TestScheduleTab::banner_belongs_to_one_controller_data()
{
    // The names follow the order of the flag: the calendar is the page built when "second" is
    // true.
    banner_owner_rows("schedule", "calendar");
}

void TestScheduleTab::banner_belongs_to_one_controller()
{
    QFETCH(bool, second);
    // A page of its own, held by the base type so that one check serves both tabs; the fixture's
    // tab plays no part.
    std::unique_ptr<TimeprogTab> page;
    if (second)
        page = std::make_unique<CalendarTab>(link.app.get());
    else
        page = std::make_unique<ScheduleTab>(link.app.get());
    DataModel first;
    first.set(QStringLiteral("SN"), QStringLiteral("0000AAAA"));
    // The page must already show this controller's model when the shared check takes over.
    page->set_model(&first);
    check_banner_owner(page.get(), first);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it for
// its meta-object to be built.
ORVELA_TEST_MAIN(TestScheduleTab)
#include "tst_schedule_tab.moc"
