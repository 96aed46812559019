#pragma once

// What the window tests share: the test machine whose launcher they hand to
// the windows (test_machine.h), a translator that shows which texts pass through
// the lookup, a reader of the shell words of a command line, and ways to
// watch the windows and read what they show.

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include "gui_app/look.h"
#include "test_machine.h"

// Gives gtest a readable QString.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Answers every lookup with "[context]" before the source text, so a test
// sees which texts passed through the lookup and with which context.
class TaggingTranslator : public QTranslator {
public:
    TaggingTranslator() { QCoreApplication::installTranslator(this); }
    ~TaggingTranslator() override { QCoreApplication::removeTranslator(this); }

    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override
    {
        return tag(context) + QString::fromUtf8(source);
    }

    static QString tag(const char* context) { return QStringLiteral("[%1]").arg(context); }
};

inline QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The words that the shell hands to the program for `line`. The line may
// hold plain words, single-quoted parts and backslash escapes; any other
// character that the shell would act on fails the test.
inline std::vector<std::string> shell_words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                ADD_FAILURE() << "unterminated quote in " << line;
                return words;
            }
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (std::string("\"$`;&|<>()*?[]{}~#\t\n").find(c) != std::string::npos) {
            ADD_FAILURE() << "unquoted '" << c << "' in " << line;
        } else {
            word += c;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// The visible top-level windows.
inline std::vector<QWidget*> visible_windows()
{
    std::vector<QWidget*> visible;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            visible.push_back(widget);
    return visible;
}

// Counts the close events that a window receives: a hand-over hides the
// old window and never closes it.
class CloseCounter : public QObject {
public:
    explicit CloseCounter(QWidget& window) { window.installEventFilter(this); }
    int closes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return false;
    }
};

// After a hand-over from `old` to `next`: `next` is the one visible window,
// `old` is hidden and was never closed.
inline void expect_handed_over(const QWidget& old, const CloseCounter& old_closes, QWidget* next)
{
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{next});
    EXPECT_TRUE(old.isHidden());
    EXPECT_EQ(old_closes.closes, 0) << "hidden, not closed";
}

// Closes the window as the window manager's close control does: a
// spontaneous close event on the native window.
inline void close_from_frame(QWidget& window)
{
    QCloseEvent event;
    QCoreApplication::sendEvent(window.windowHandle(), &event);
}

// Runs `action` inside the application's event loop and tells whether the
// loop then ended by itself, as it does when the last visible window is
// closed. Gives up after three seconds.
inline bool application_ends_after(const std::function<void()>& action)
{
    QTimer::singleShot(0, action);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(3000);
    return QCoreApplication::exec() == 0;
}

// What every window class does on construction: the form is built, the
// title set again outside the lookup (so a translator cannot change it),
// the window centred on the primary screen (the offscreen platform's
// 800 x 600) and not yet shown.
template <typename Window, typename... Args>
void expect_window_skeleton(const QPoint& centred, Args&&... args)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    TaggingTranslator tagging;
    Window window(std::forward<Args>(args)...);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(WINDOW_TITLE));
    EXPECT_EQ(window.pos(), centred);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.parentWidget(), nullptr);
}

// The texts that the shown `window` shows on its labels and buttons, in the
// order of their creation; a rich text as the plain text that shows.
inline std::vector<QString> shown_texts(QMainWindow& window)
{
    std::vector<QString> texts;
    QWidget* central = window.centralWidget();
    for (QWidget* w = central->nextInFocusChain(); w != central; w = w->nextInFocusChain()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = Qt::mightBeRichText(label->text())
                       ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                       : label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        if (w->parentWidget() == central && w->isVisible() && !text.isEmpty())
            texts.push_back(text);
    }
    return texts;
}

// An icon theme, current while it lives, holding one icon under `name`. The
// name is looked up below the theme's "apps" folder, so a name with a path
// in it, such as "./../static/x.svg", lands beside that folder.
class IconTheme {
public:
    explicit IconTheme(const QString& name)
    {
        QDir root(folder_.path());
        root.mkpath("only/apps");
        QFile index(root.filePath("only/index.theme"));
        index.open(QIODevice::WriteOnly);
        index.write("[Icon Theme]\nName=only\nDirectories=apps\n\n[apps]\nSize=16\nType=Fixed\n");
        index.close();
        const QString icon = root.filePath("only/apps/" + name + ".png");
        root.mkpath(QFileInfo(icon).absolutePath());
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        image.save(icon);
        QIcon::setThemeSearchPaths({folder_.path()});
        QIcon::setThemeName("only");
    }
    ~IconTheme()
    {
        QIcon::setThemeName(saved_name_);
        QIcon::setThemeSearchPaths(saved_paths_);
    }
    IconTheme(const IconTheme&) = delete;
    IconTheme& operator=(const IconTheme&) = delete;

private:
    QString saved_name_ = QIcon::themeName();
    QStringList saved_paths_ = QIcon::themeSearchPaths();
    QTemporaryDir folder_;
};

// The "Да" button of a window of class `Window` takes its icon from the
// desktop's icon theme under `name`, and shows none where the theme has
// none; "Нет" never has one.
// `make` makes a new window each time it is called.
template <typename Window>
void expect_yes_icon_from_theme(const QString& name, const std::function<std::unique_ptr<Window>()>& make)
{
    {
        const std::unique_ptr<Window> window = make();
        EXPECT_TRUE(window->Yes->icon().isNull()) << "no theme here has an icon of that name";
        EXPECT_TRUE(window->No->icon().isNull());
    }
    IconTheme theme(name);
    const std::unique_ptr<Window> window = make();
    EXPECT_FALSE(window->Yes->icon().isNull());
    EXPECT_EQ(window->Yes->icon().name(), name);
    EXPECT_TRUE(window->No->icon().isNull());
}
