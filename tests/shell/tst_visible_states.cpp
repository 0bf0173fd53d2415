// What the user sees at the sizes the windows are fixed to: the home window
// after a wrong password, the held-session question, and the connection form
// (its header's title whole, a disabled connect button that looks disabled,
// the combo boxes' drop-down arrow).

#include "folder_test_main.h"
#include "font_set.h"
#include "link/qt_workers.h"
#include "message_box_helper.h"
#include "shell/qt_home.h"
#include "shell/qt_login.h"
#include "shell/qt_notifications.h"
#include "shell/qt_translations.h"
#include "shell/qt_styles.h"
#include "grab_folder.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFrame>
#include <QLayout>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

class TestVisibleStates : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private Q_SLOTS:
    // The look of the program: Fusion, the global sheet, Qt's French texts.
    void initTestCase()
    {
        REQUIRE_FONT_SET();
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qApp->setStyleSheet(QSS());
        install_qt_translations(qApp);
    }

    // A wrong password adds the error line to the card; in the fixed window
    // the password field keeps its whole frame, as high as its button, and the
    // keyboard is back in it with the refused text selected.
    void home_wrong_password_keeps_the_field_whole()
    {
        HomeWindow h{HomeFactories{}};
        h.show();
        QApplication::setActiveWindow(&h);
        QVERIFY(QTest::qWaitForWindowActive(&h));
        h._level_combo->setCurrentIndex(1);
        QTest::keyClicks(h._pw_edit, QStringLiteral("faux-mot"));
        const int field_before = h._pw_edit->height();
        QTest::mouseClick(h._btn_auth, Qt::LeftButton);
        h.grab().save(grab_path(QStringLiteral("visual_home_wrong_password.png")));

        QVERIFY(h._auth_error->isVisible());
        QCOMPARE(h.size(), QSize(520, 540));
        // Nothing in the window is given less than it needs.
        QWidget *central = h.centralWidget();
        QVERIFY2(central->layout()->minimumSize().height() <= central->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(central->layout()->minimumSize().height()).arg(central->height())));
        QCOMPARE(h._pw_edit->height(), field_before);
        QVERIFY(qAbs(h._pw_edit->height() - h._pw_toggle->height()) <= 1);
        QVERIFY(h._pw_row->rect().contains(h._pw_edit->geometry()));
        // The card's column one under the other, each at its full height, inside the card.
        int bottom = 0;
        for (QWidget *w : std::initializer_list<QWidget *>{h._level_combo, h._pw_row, h._auth_error, h._btn_auth}) {
            const QRect r(w->mapTo(h._auth_card, QPoint(0, 0)), w->size());
            const int need = qMax(w->minimumHeight(), w->minimumSizeHint().boundedTo(w->maximumSize()).height());
            QVERIFY2(r.height() >= need, qPrintable(QString::fromLatin1(w->metaObject()->className())));
            QVERIFY(r.top() >= bottom);
            bottom = r.bottom() + 1;
        }
        QVERIFY(bottom <= h._auth_card->height());
        QVERIFY(h._auth_card->geometry().bottom() < h._footer->geometry().top());

        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(h._pw_edit));
        QCOMPARE(h._pw_edit->selectedText(), QStringLiteral("faux-mot"));
    }

    // The question of a held session: the icon at its own size, the text
    // beside it with room for its lines, buttons of one size that fit their words.
    void session_question_is_a_normal_box()
    {
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        QSize box_size;
        QRect icon, text;
        int text_needs = 0;
        QList<QRect> buttons;
        QStringList words;
        auto seen = watch_modal(
            [&](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box)
                    return false;
                QTest::qWait(20);
                box->grab().save(grab_path(QStringLiteral("visual_session_question.png")));
                box_size = box->size();
                auto *icon_label = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
                auto *text_label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                if (!icon_label || !text_label)
                    return false;
                icon = icon_label->geometry();
                text = text_label->geometry();
                text_needs = text_label->heightForWidth(text_label->width());
                for (QAbstractButton *b : box->buttons()) {
                    buttons << QRect(b->mapTo(box, QPoint(0, 0)), b->size());
                    words << b->text();
                }
                box->button(QMessageBox::No)->click();
                return true;
            },
            true);
        const bool yes = notify_question(&parent, QStringLiteral("Session déjà active"),
                                         QStringLiteral("Une autre instance du BenchKit semble déjà connectée à 10.0.0.15. "
                                                        "Continuer quand même peut causer des écritures concurrentes."
                                                        "\n\nForcer la connexion ?"));
        QVERIFY(seen->answered);
        QVERIFY(!yes);
        const int icon_side = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        QVERIFY2(icon.width() <= icon_side + 12, qPrintable(QString::number(icon.width())));
        QVERIFY(text.left() - icon.right() <= 40);
        QVERIFY(text.width() >= 320);
        QVERIFY(text.height() >= text_needs);
        // No empty band beside the text.
        QVERIFY2(box_size.width() <= text.right() + 40, qPrintable(QString::number(box_size.width())));
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0].size(), buttons[1].size());
        QVERIFY(buttons[0].top() >= text.bottom());
        QVERIFY(buttons[0].width() < box_size.width() / 3);
        words.sort();
        QCOMPARE(words, (QStringList{QStringLiteral("&Non"), QStringLiteral("&Oui")}));
    }

    void header_title_is_whole()
    {
        AppCore core;
        LoginDialog dlg(&core, false);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *title = dlg.findChild<QLabel *>(QStringLiteral("login_title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("ORVELA3  —  CONNEXION"));
        const int right = title->mapTo(&dlg, QPoint(0, 0)).x() + title->width();
        QVERIFY2(title->width() >= title->fontMetrics().horizontalAdvance(title->text()),
                 qPrintable(QStringLiteral("%1 < %2").arg(title->width()).arg(title->fontMetrics().horizontalAdvance(title->text()))));
        QVERIFY(right <= dlg.width());
        dlg.grab().save(grab_path(QStringLiteral("iotab_login_tcp.png")));
    }

    void disabled_connect_button_looks_disabled()
    {
        AppCore core;
        LoginDialog dlg(&core, false);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *button = dlg.findChild<QPushButton *>(QStringLiteral("login_connect"));
        auto *ip = dlg.findChild<QComboBox *>(QStringLiteral("login_ip"));
        QVERIFY(button && ip);
        QVERIFY(button->isEnabled());
        const QImage enabled = button->grab().toImage();
        ip->lineEdit()->clear();
        QVERIFY(!button->isEnabled());
        const QImage disabled = button->grab().toImage();
        // The same button, same text: only its look can tell the states apart.
        QCOMPARE(button->text(), QStringLiteral("🔐 Se connecter"));
        QVERIFY(enabled != disabled);
        QVERIFY(enabled.pixelColor(4, enabled.height() / 2) != disabled.pixelColor(4, disabled.height() / 2));
    }

    void combo_boxes_show_their_arrow()
    {
        QVERIFY(!QImage(QStringLiteral(":/shell/combo_arrow.svg")).isNull());
        for (const QString &sheet : {QSS(), STYLE_FRAME_AUTH, STYLE_COMBO_DIALOG})
            QVERIFY(sheet.contains(QStringLiteral("QComboBox::down-arrow { image: url(:/shell/combo_arrow.svg);")));
        // Drawn: the drop-down end of a combo differs from its empty middle.
        QComboBox combo;
        combo.addItem(QString());
        combo.resize(200, 40);
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));
        const QImage img = combo.grab().toImage();
        const QColor ground = img.pixelColor(img.width() / 2, img.height() / 2);
        bool arrow = false;
        for (int x = img.width() - 24; x < img.width() - 4 && !arrow; ++x)
            for (int y = 8; y < img.height() - 8 && !arrow; ++y)
                arrow = img.pixelColor(x, y) != ground;
        QVERIFY(arrow);
    }
};

ORVELA_TEST_MAIN(TestVisibleStates)
#include "tst_visible_states.moc"
