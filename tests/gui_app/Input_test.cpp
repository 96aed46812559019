// The data-entry window: the record it builds, the machine-password switch,
// the placeholders, and its hand-over to the confirmation window with the
// record and the launcher.
#include "gui_app/Input.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "gui_app/Progress.h"
#include "wizard_support.h"

namespace {

TEST(InputWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    TestMachine machine;
    expect_window_skeleton<InputWindow>({125, -2}, machine.launcher());
}

TEST(InputWindow, ShowsItsCaptionsAndItsButtonWhereTheUserLooksForThem)
{
    TestMachine machine;
    InputWindow window(machine.launcher());
    window.show();
    EXPECT_EQ(window.size(), QSize(550, 605));
    const std::vector<QString> texts{
        "Заполните все поля для подключения компьютера в домен",
        "Наименование домена", "Обязательно",
        "Учетная запись", "Обязательно",
        "Хост",
        "Добавить в домен",
        "Пароль", "Обязательно",
        "Принудительный ввод в домен",
        "Ввод в домен по паролю компьютера",
    };
    EXPECT_EQ(shown_texts(window), texts);
    EXPECT_EQ(window.Next->cursor().shape(), Qt::PointingHandCursor);
    // The four fields one under another, the password masked.
    EXPECT_LT(window.name->y(), window.UZ->y());
    EXPECT_LT(window.UZ->y(), window.host->y());
    EXPECT_LT(window.host->y(), window.password->y());
    EXPECT_EQ(window.password->echoMode(), QLineEdit::Password);
    // Only the 16 x 16 boxes toggle, not their captions.
    EXPECT_EQ(window.force->size(), QSize(16, 16));
    EXPECT_EQ(window.force_2->size(), QSize(16, 16));
}

TEST(InputWindow, SetsItsPlaceholdersOutsideTheLookupAndStartsInAccountMode)
{
    TaggingTranslator tagging;
    TestMachine machine;
    InputWindow window(machine.launcher());
    EXPECT_EQ(window.name->placeholderText(), "Введите наименование домена");
    EXPECT_EQ(window.UZ->placeholderText(), "Введите учетную запись");
    EXPECT_EQ(window.host->placeholderText(), "Введите имя хоста");
    EXPECT_EQ(window.password->placeholderText(), "Введите пароль");
    EXPECT_FALSE(window.PC_KEY);
    EXPECT_TRUE(window.UZ->isEnabled());
    EXPECT_EQ(window.window, nullptr);
}

// One row of the table: what is typed and clicked, and the record that must come out. The texts
// are UTF-8 bytes, turned into QString for the fields and compared as bytes again in the record.
struct RecordCase {
    const char* what;
    const char* name;
    const char* account;
    const char* host;
    const char* password;
    bool tick_force;
    // A number of clicks, not a final state: 1 switches to the machine password, 2 switches there
    // and back.
    int force_2_clicks;
    // The last two values are pc and then force, the reverse of the two inputs above: tick_force
    // alone gives false, true and one click on force_2 alone gives true, false.
    JoinData expected;
};

const RecordCase RECORDS[] = {
    {"every field empty, no box ticked", "", "", "", "", false, 0, {"", "", "", Secret(""), false, false}},
    {"blanks around the values are kept", " corp.test ", "  admin", "ws01 ", " p w ", false, 0,
     {" corp.test ", "  admin", "ws01 ", Secret(" p w "), false, false}},
    {"non-ASCII text is kept as typed, in UTF-8", "корп.тест", "Администратор", "хост-01",
     "Пароль€😀", false, 0,
     {"корп.тест", "Администратор", "хост-01", Secret("Пароль€😀"), false, false}},
    {"characters the shell acts on are kept", "a'b", "$USER", "`id`", "x\\y;z", false, 0,
     {"a'b", "$USER", "`id`", Secret("x\\y;z"), false, false}},
    {"forced join alone", "corp.test", "admin", "ws01", "pw", true, 0,
     {"corp.test", "admin", "ws01", Secret("pw"), false, true}},
    {"machine password alone: the disabled account field is still read", "corp.test", "admin",
     "ws01", "pw", false, 1, {"corp.test", "admin", "ws01", Secret("pw"), true, false}},
    {"both boxes", "corp.test", "admin", "ws01", "pw", true, 1,
     {"corp.test", "admin", "ws01", Secret("pw"), true, true}},
    {"machine password ticked and unticked again", "corp.test", "admin", "ws01", "pw", false, 2,
     {"corp.test", "admin", "ws01", Secret("pw"), false, false}},
};

TEST(InputWindow, NextBuildsTheRecordFromTheFieldsAsTypedAndFromBothBoxes)
{
    // Installed so that the marker's text shows it comes from the lookup.
    TaggingTranslator tagging;
    const QString required =
        "[Input]<html><head/><body><p align=\"center\">Обязательно</p></body></html>";
    TestMachine machine;
    for (const RecordCase& c : RECORDS) {
        SCOPED_TRACE(c.what);
        InputWindow window(machine.launcher());
        window.show();
        window.name->setText(QString::fromUtf8(c.name));
        window.UZ->setText(QString::fromUtf8(c.account));
        window.host->setText(QString::fromUtf8(c.host));
        window.password->setText(QString::fromUtf8(c.password));
        if (c.tick_force)
            QTest::mouseClick(window.force, Qt::LeftButton);
        for (int i = 0; i < c.force_2_clicks; ++i)
            QTest::mouseClick(window.force_2, Qt::LeftButton);

        const bool pc = c.expected.pc;
        EXPECT_EQ(window.PC_KEY, pc);
        EXPECT_EQ(window.UZ->isEnabled(), !pc);
        EXPECT_EQ(window.UZ->text(), QString::fromUtf8(c.account)) << "the switch keeps the text";
        EXPECT_EQ(window.text2_4->text(), pc ? QString() : required);

        QTest::mouseClick(window.Next, Qt::LeftButton);
        ASSERT_NE(window.window, nullptr);
        const JoinData& record = window.window->data;
        EXPECT_EQ(record.domain_name, c.expected.domain_name);
        EXPECT_EQ(record.login, c.expected.login);
        EXPECT_EQ(record.host, c.expected.host);
        EXPECT_EQ(record.password.text(), c.expected.password.text());
        EXPECT_EQ(record.pc, c.expected.pc);
        EXPECT_EQ(record.force, c.expected.force);
    }
}

TEST(InputWindow, NextShowsTheConfirmationWindowAndHidesItselfWithoutClosing)
{
    TestMachine machine;
    InputWindow window(machine.launcher());
    CloseCounter closes(window);
    window.show();

    QTest::mouseClick(window.Next, Qt::LeftButton);

    expect_handed_over(window, closes, window.window.get());
    EXPECT_EQ(window.window->pos(), QPoint(250, 200));
    EXPECT_TRUE(machine.calls().empty());

    // The launcher travels with the record to the progress window.
    QTest::mouseClick(window.window->Yes, Qt::LeftButton);
    ProgressWindow* progress = window.window->window.get();
    ASSERT_NE(progress, nullptr);
    machine.fail(1);
    QTest::mouseClick(progress->decline, Qt::LeftButton);
    EXPECT_EQ(machine.calls(), std::vector<std::string>{get_stages(JoinData{}).front()});
}

TEST(InputWindow, ClosingItBeforeNextEndsTheApplicationAndRunsNothing)
{
    TestMachine machine;
    InputWindow window(machine.launcher());
    window.show();
    EXPECT_TRUE(application_ends_after([&] { close_from_frame(window); }));
    EXPECT_EQ(window.window, nullptr);
    EXPECT_TRUE(machine.calls().empty());
}

} // namespace
