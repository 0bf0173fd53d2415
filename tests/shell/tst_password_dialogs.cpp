/*
 * Runs the two password dialogs, changing one password and managing all three, from the typed text
 * down to the saved file. Two modal windows follow each other in most tests, so handlers for the
 * dialog and for the message box are armed before the blocking call. State is shared: the access
 * levels are global and one temporary folder serves the whole run, so init() deletes
 * passwords.json and reloads the store before each test. Results are checked in memory through
 * UI_ACCESS_LEVELS and on disk by reading the file or loading it again.
 */
#include "folder_test_main.h"
#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "link/app_constants.h"
#include "message_box_helper.h"
#include "shell/qt_password_dialogs.h"
#include "shell/qt_passwords.h"
#include "support_password_defaults.h"

class TestPasswordDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_exe;
    QString passwords_path() const { return m_exe.filePath(QStringLiteral("passwords.json")); }

    // Installs the test defaults and loads the store from the test folder.
    void load_store()
    {
        // The folder has to be set before loading, because the store looks for its files there.
        // This also undoes the unwritable folder that the failed-save tests leave set.
        qt_passwords_test::set_exe_dir(m_exe.path());
        _load_passwords();
    }

    // The marker for a missing file differs from empty content, so a before-and-after comparison
    // also notices a file that appears or vanishes.
    QByteArray read_passwords_file() const
    {
        QFile f(passwords_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(absent)");
    }

    // A folder below a plain file: nothing can be written there, not even by root.
    QString unwritable_dir() const
    {
        const QString blocker = m_exe.filePath(QStringLiteral("blocker"));
        QFile f(blocker);
        // The blocker is created on the first call and reused afterwards; it must stay a plain
        // file for the path below it to be impossible.
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.close();
        return blocker + QStringLiteral("/sub");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_exe.isValid());
        // Written once and kept for all tests, since init() removes passwords.json only. The file
        // is flushed and closed when f goes out of scope, before the first init() loads it.
        QFile f(m_exe.filePath(QString::fromLatin1(INSTALLED_DEFAULTS_FILE_NAME)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(defaults_json("clé des tests de dialogues"));
    }

    void init()
    {
        QFile::remove(passwords_path());
        load_store();
        // Confirms that the installed default is in force again, whatever the previous test
        // changed.
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
    }

    void cleanupTestCase()
    {
        qt_passwords_test::set_exe_dir(QString());
        qt_passwords_test::reset();
    }

    void change_refused_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        // Each row also breaks the later checks, so the order shows.
        QTest::newRow("wrong current first") << "faux"
                                             << ""
                                             << "x"
                                             << "Mot de passe actuel incorrect.";
        // Three spaces count as empty, so the new password is trimmed before it is checked.
        QTest::newRow("empty new before mismatch")
            << PW_TECH << "   "
            << "autre"
            << "Le nouveau mot de passe ne peut pas être vide.";
        // The current password has a space on either side and still passes, as the error reported
        // is the later one about the mismatch.
        QTest::newRow("mismatch") << " " + PW_TECH + " "
                                  << "nouveau1"
                                  << "nouveau2"
                                  << "Les deux mots de passe ne correspondent pas.";
    }

    void change_refused()
    {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        // init() leaves no file behind, so one is saved first; the refused change must then leave
        // its bytes untouched.
        QVERIFY(_save_passwords().ok);
        const QByteArray before = read_passwords_file();

        auto dlg = fill_change(current, fresh, confirm);
        auto box = answer_message_box(QMessageBox::Ok);
        // False means that no password was changed, even though the user has acknowledged the
        // warning.
        QVERIFY(!run_change_password(nullptr, QStringLiteral("tech")));
        QVERIFY(dlg->answered);
        QCOMPARE(dlg->title, QStringLiteral("Modifier le mot de passe — Technicien"));
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, error);
        QCOMPARE(box->icon, QMessageBox::Warning);
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
        QCOMPARE(read_passwords_file(), before);
    }

    void change_accepted_and_saved()
    {
        // Each field has different blanks around it. The current password matches and the two new
        // ones agree only after trimming, and the trimmed form is what gets stored.
        auto dlg = fill_change(" " + PW_TECH, "  Nouveau-e1 ", "Nouveau-e1");
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY(run_change_password(nullptr, QStringLiteral("tech")));
        QVERIFY(box->found);
        QCOMPARE(box->title, QStringLiteral("Succès"));
        QCOMPARE(box->text, QStringLiteral("Mot de passe Technicien modifié avec succès."));
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), QStringLiteral("Nouveau-e1"));
        QCOMPARE(UI_ACCESS_LEVELS.password("admin"), PW_ADMIN);

        // The file gives the new password back to the next start.
        QVERIFY(QFile::exists(passwords_path()));
        // Loading again replaces what is in memory with what the file holds, so the next check
        // proves the save and not just the change.
        load_store();
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), QStringLiteral("Nouveau-e1"));
    }

    void change_cancelled_does_nothing()
    {
        auto dlg = answer_modal([](QWidget *w) {
            auto *d = qobject_cast<_PasswordChangeDialog *>(w);
            if (!d)
                return false;
            // The entries would be accepted as they are: the current password is right and the new
            // ones agree. Only the cancel button keeps the change from happening.
            QTest::keyClicks(d->current_edit(), PW_INSTALL);
            QTest::keyClicks(d->new_edit(), "abc");
            QTest::keyClicks(d->confirm_edit(), "abc");
            QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
            return true;
        });
        QVERIFY(!run_change_password(nullptr, QStringLiteral("install")));
        QVERIFY(dlg->answered);
        QCOMPARE(UI_ACCESS_LEVELS.password("install"), PW_INSTALL);
        // init() had removed the file, so its absence shows that cancelling saved nothing.
        QVERIFY(!QFile::exists(passwords_path()));
    }

    void change_with_failed_save_warns()
    {
        // Switched after init() has loaded the store, so the levels and the key are good and only
        // the write fails.
        qt_passwords_test::set_exe_dir(unwritable_dir());
        auto dlg = fill_change(PW_ADMIN, "neuf", "neuf");
        auto box = answer_message_box(QMessageBox::Ok);
        // True although the save failed, because the change itself took effect in memory; the
        // warning tells the user about the file.
        QVERIFY(run_change_password(nullptr, QStringLiteral("admin")));
        QVERIFY(box->found);
        QCOMPARE(box->icon, QMessageBox::Warning);
        QVERIFY(box->title != QStringLiteral("Succès"));
        // The message must not show the new password on the screen.
        QVERIFY(!box->text.contains(QStringLiteral("neuf")));
        // Holds for the session.
        QCOMPARE(UI_ACCESS_LEVELS.password("admin"), QStringLiteral("neuf"));
    }

    void manage_empty_fields_keep_and_rewrite()
    {
        // Changed in memory only, without a save. An untouched dialog must keep this value and
        // write it out, not bring back the one loaded earlier.
        UI_ACCESS_LEVELS.set_password("install", QStringLiteral("changé-en-mémoire"));
        auto dlg = answer_modal([](QWidget *w) {
            auto *d = qobject_cast<_PasswordManageDialog *>(w);
            if (!d || d->rows().size() != 3)
                return false;
            QTest::mouseClick(d->save_button(), Qt::LeftButton);
            return true;
        });
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY(run_manage_passwords(nullptr));
        QVERIFY(dlg->answered);
        QCOMPARE(dlg->title, QStringLiteral("Gestion des mots de passe (admin)"));
        QCOMPARE(box->title, QStringLiteral("Succès"));
        QCOMPARE(box->text, QStringLiteral("Mots de passe mis à jour avec succès."));
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
        QCOMPARE(UI_ACCESS_LEVELS.password("install"), QStringLiteral("changé-en-mémoire"));
        QCOMPARE(UI_ACCESS_LEVELS.password("admin"), PW_ADMIN);
        QVERIFY(QFile::exists(passwords_path()));
        load_store();
        QCOMPARE(UI_ACCESS_LEVELS.password("install"), QStringLiteral("changé-en-mémoire"));
    }

    void manage_sets_and_resets_to_installed_default()
    {
        // The file holds another technician password at start.
        UI_ACCESS_LEVELS.set_password("tech", QStringLiteral("du-fichier"));
        QVERIFY(_save_passwords().ok);
        // After this the loaded password and the installed default differ, so the reset further
        // down can show which of the two it uses.
        load_store();
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), QStringLiteral("du-fichier"));

        auto dlg = answer_modal([](QWidget *w) {
            auto *d = qobject_cast<_PasswordManageDialog *>(w);
            if (!d || d->rows().size() != 3)
                return false;
            const auto &rows = d->rows();
            // The rows are used by index below, so their order is checked first; a false result
            // means that nothing was clicked.
            if (rows[0].key != "tech" || rows[1].key != "install" || rows[2].key != "admin")
                return false;
            // Covers three cases in one save: tech is reset, install is left empty and keeps its
            // password, and admin is typed with blanks that are trimmed away.
            QTest::mouseClick(rows[0].reset, Qt::LeftButton);
            QTest::keyClicks(rows[2].edit, "  admin-neuf ");
            QTest::mouseClick(d->save_button(), Qt::LeftButton);
            return true;
        });
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY(run_manage_passwords(nullptr));
        QVERIFY(dlg->answered);
        QCOMPARE(box->title, QStringLiteral("Succès"));
        QCOMPARE(UI_ACCESS_LEVELS.password("tech"), PW_TECH);
        QCOMPARE(UI_ACCESS_LEVELS.password("install"), PW_INSTALL);
        QCOMPARE(UI_ACCESS_LEVELS.password("admin"), QStringLiteral("admin-neuf"));
    }

    void manage_with_failed_save_warns()
    {
        qt_passwords_test::set_exe_dir(unwritable_dir());
        auto dlg = answer_modal([](QWidget *w) {
            auto *d = qobject_cast<_PasswordManageDialog *>(w);
            if (!d)
                return false;
            // Row 1 is the install level, in the order tech, install, admin.
            QTest::keyClicks(d->rows()[1].edit, "inst-neuf");
            QTest::mouseClick(d->save_button(), Qt::LeftButton);
            return true;
        });
        auto box = answer_message_box(QMessageBox::Ok);
        QVERIFY(run_manage_passwords(nullptr));
        QVERIFY(box->found);
        QCOMPARE(box->icon, QMessageBox::Warning);
        QVERIFY(box->title != QStringLiteral("Succès"));
        // As with a single change, the new password stays in force for the session when the file
        // cannot be written.
        QCOMPARE(UI_ACCESS_LEVELS.password("install"), QStringLiteral("inst-neuf"));
    }
};

ORVELA_TEST_MAIN(TestPasswordDialogs)
#include "tst_password_dialogs.moc"
