#include "gui_app/Input.h"

#include <cstring>
#include <utility>

#include <QByteArray>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui_app/look.h"

InputWindow::InputWindow(Launcher& launcher)
    : QMainWindow(nullptr)
    , launcher_(launcher)
{
    set_up_window(*this, &InputWindow::set_placeholders);
    connect(force_2, &QCheckBox::stateChanged, this, &InputWindow::enable_disable_UZ);
    connect(Next, &QPushButton::clicked, this, &InputWindow::next_clicked);
}

void InputWindow::set_placeholders()
{
    name->setPlaceholderText(QStringLiteral("Введите наименование домена"));
    UZ->setPlaceholderText(QStringLiteral("Введите учетную запись"));
    host->setPlaceholderText(QStringLiteral("Введите имя хоста"));
    password->setPlaceholderText(QStringLiteral("Введите пароль"));
}

void InputWindow::centerOnScreen()
{
    center_on_screen(*this);
}

void InputWindow::enable_disable_UZ(int state)
{
    // Qt sends 0 for unticked and 2 for ticked, so 2 gives PC_KEY true and a disabled account
    // field.
    PC_KEY = state != 0;
    UZ->setEnabled(!PC_KEY);
    // The marker's text as the form has it, through the same lookup.
    text2_4->setText(PC_KEY ? QString()
                            : QCoreApplication::translate(
                                  "Input", "<html><head/><body><p align=\"center\">Обязательно</p>"
                                           "</body></html>"));
}

void InputWindow::next_clicked()
{
    // Exactly as typed: no trimming, no escaping. `login` is read from the
    // account field also while it is disabled.
    JoinData record;
    record.domain_name = name->text().toUtf8().toStdString();
    record.login = UZ->text().toUtf8().toStdString();
    record.host = host->text().toUtf8().toStdString();
    QByteArray typed = password->text().toUtf8();
    record.password = Secret(typed.toStdString());
    explicit_bzero(typed.data(), static_cast<std::size_t>(typed.size()));
    record.force = force->isChecked();
    record.pc = PC_KEY;
    hand_over(*this, window, std::make_unique<AskWindow>(std::move(record), launcher_));
}
