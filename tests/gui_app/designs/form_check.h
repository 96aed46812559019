#pragma once

// Checks a built form against its table: the window's own properties, each
// widget's class, geometry, size limit, cursor, style sheet and text, the
// order of creation and the stacking.

#include <optional>
#include <vector>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>

#include "../wizard_support.h"

inline constexpr int NO_LIMIT = QWIDGETSIZE_MAX;

struct WidgetRow {
    const char* name;
    const char* class_name;
    QRect geometry;
    const char* style;
    const char* text;  // the "text" property: a label's or button's text, a bar's "24%"
    QSize maximum = QSize(NO_LIMIT, NO_LIMIT);
    std::optional<Qt::CursorShape> cursor = std::nullopt;  // none: the class's own
};

struct FormTable {
    const char* context;  // the window's object name and the translation context
    QSize size;
    QSize minimum;
    QSize maximum;
    bool bars;                          // a menu bar and a status bar
    std::vector<WidgetRow> widgets;     // in the order of creation
    std::vector<const char*> stacking;  // bottom to top
};

// The children of the central widget in the order of creation, which is
// the focus chain's, whatever the raises did to the stacking.
inline std::vector<QString> creation_order(QWidget* central)
{
    std::vector<QString> names;
    for (QWidget* w = central->nextInFocusChain(); w != central; w = w->nextInFocusChain())
        if (w->parentWidget() == central)
            names.push_back(w->objectName());
    return names;
}

inline std::vector<QString> stacking_order(QWidget* central)
{
    std::vector<QString> names;
    for (QObject* child : central->children())
        if (child->isWidgetType())
            names.push_back(child->objectName());
    return names;
}

// The table against a window dressed by the form; `tag` is what the lookup
// put before every text that passed through it.
inline void expect_form(QMainWindow& window, const FormTable& form, const QString& tag)
{
    EXPECT_EQ(window.objectName(), form.context);
    EXPECT_EQ(window.size(), form.size);
    EXPECT_EQ(window.minimumSize(), form.minimum);
    EXPECT_EQ(window.maximumSize(), form.maximum);
    EXPECT_EQ(window.styleSheet(), WINDOW_STYLE);
    EXPECT_EQ(window.windowTitle(), tag + QString::fromUtf8(WINDOW_TITLE));

    QWidget* central = window.centralWidget();
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->objectName(), "centralwidget");

    std::vector<QString> created;
    for (const WidgetRow& row : form.widgets) {
        SCOPED_TRACE(row.name);
        created.push_back(row.name);
        auto* widget = central->findChild<QWidget*>(row.name, Qt::FindDirectChildrenOnly);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.class_name);
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(widget->maximumSize(), row.maximum);
        EXPECT_EQ(widget->styleSheet(), row.style);
        const QString text = QString::fromUtf8(row.text);
        const bool looked_up = !text.isEmpty() && row.class_name != std::string("QProgressBar");
        EXPECT_EQ(widget->property("text").toString(), looked_up ? tag + text : text);
        // A text field brings its own I-beam; every other class the arrow.
        const Qt::CursorShape own = row.class_name == std::string("QLineEdit") ? Qt::IBeamCursor
                                                                               : Qt::ArrowCursor;
        EXPECT_EQ(widget->cursor().shape(), row.cursor.value_or(own));
    }
    EXPECT_EQ(creation_order(central), created);
    std::vector<QString> stacked(form.stacking.begin(), form.stacking.end());
    EXPECT_EQ(stacking_order(central), stacked);

    auto* menubar = window.findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    auto* statusbar = window.findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!form.bars) {
        EXPECT_EQ(menubar, nullptr);
        EXPECT_EQ(statusbar, nullptr);
        return;
    }
    ASSERT_NE(menubar, nullptr);
    ASSERT_NE(statusbar, nullptr);
    EXPECT_EQ(menubar->objectName(), "menubar");
    EXPECT_EQ(menubar->geometry(), QRect(0, 0, form.size.width(), 22));
    EXPECT_TRUE(menubar->actions().isEmpty());
    EXPECT_EQ(statusbar->objectName(), "statusbar");
    EXPECT_TRUE(statusbar->currentMessage().isEmpty());
}

// Builds the form twice, without a translator and through a tagging one,
// and checks it against the table each time.
template <typename Form>
void check_form(const FormTable& form)
{
    for (bool translated : {false, true}) {
        SCOPED_TRACE(translated ? "through a tagging translator" : "without a translator");
        std::optional<TaggingTranslator> tagging;
        if (translated)
            tagging.emplace();
        QMainWindow window;
        Form ui;
        ui.setupUi(&window);
        expect_form(window, form, translated ? TaggingTranslator::tag(form.context) : QString());
    }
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

// The icon of a "Да" button built by the form: it comes from the icon theme
// under `name` when the theme has one, and is none when it has not.
template <typename Form>
void expect_yes_icon_from_theme(const QString& name)
{
    {
        QMainWindow window;
        Form ui;
        ui.setupUi(&window);
        EXPECT_TRUE(ui.Yes->icon().isNull()) << "no theme here has an icon of that name";
        EXPECT_TRUE(ui.No->icon().isNull());
    }
    IconTheme theme(name);
    QMainWindow window;
    Form ui;
    ui.setupUi(&window);
    EXPECT_FALSE(ui.Yes->icon().isNull());
    EXPECT_EQ(ui.Yes->icon().name(), name);
    EXPECT_TRUE(ui.No->icon().isNull());
}
