// The shared look: the style sheets to the character, the title, the icon
// path, the rich-text wrappers and the centring rule.
#include "gui_app/look.h"

#include <QScreen>
#include <QWidget>

#include "wizard_support.h"

namespace {

using Lines = std::vector<std::string>;

std::string joined(const Lines& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

Lines operator+(Lines head, const Lines& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const Lines BUTTON_LINES{
    "font-family: Inter;", "font-style: normal;", "font-weight: 500;", "font-size: 14px;",
    "line-height: 130%;", "/* or 18px */", "", "text-align: center;", "",
    "color: #FFFFFF;", "border: 1px solid #3684F6;", "box-sizing: border-box;",
    "border-radius: 4px;", "", "opacity: 0.8;",
};
const Lines MESSAGE_HEAD{
    "font: 75 8pt \"Chandas\";", "color: rgb(255, 255, 255);", "margin-left: 5px;",
    "font-family: Inter;", "font-style: normal;",
};

struct StyleCase {
    const char* name;
    const char* constant;
    Lines lines;
};

const StyleCase STYLES[] = {
    {"WINDOW_STYLE", WINDOW_STYLE, {"background: #020D21;", "border-radius: 10px;"}},
    {"HEADING_STYLE", HEADING_STYLE,
     {"position: absolute;", "left: 42.18%;", "right: 38.45%;", "top: 45.42%;",
      "bottom: 52.41%;", "", "font-family: Inter;", "font-style: normal;", "font-weight: 500;",
      "font-size: 14px;", "line-height: 130%;", "/* or 18px */", "", "text-align: center;", "",
      "color: #FFFFFF;", "", "opacity: 0.8;"}},
    {"BUTTON_STYLE", BUTTON_STYLE, BUTTON_LINES},
    {"START_BUTTON_STYLE", START_BUTTON_STYLE,
     BUTTON_LINES + Lines{"QPushButton::hover", "{", "background-color : lightgreen;", "}"}},
    {"MESSAGE_STYLE", MESSAGE_STYLE, MESSAGE_HEAD + Lines{"font-size: 12px;"}},
    {"CAPTION_STYLE", CAPTION_STYLE, MESSAGE_HEAD + Lines{"font-size: 14px;"}},
    {"REQUIRED_MARK_STYLE", REQUIRED_MARK_STYLE, MESSAGE_HEAD + Lines{"font-size: 11px;"}},
    {"FIELD_STYLE", FIELD_STYLE,
     Lines{"background: #051128;", "border-bottom: 4px solid #3684F6;", "border-radius: 1px;"} +
         MESSAGE_HEAD + Lines{"font-size: 12px;"}},
    {"CHECKBOX_STYLE", CHECKBOX_STYLE,
     {"border-radius: 10px;", "background: rgba(199, 186, 247, 50);"}},
    {"PROGRESS_STYLE", PROGRESS_STYLE,
     {"background: #020D21;", "border: 1px solid #3684F6;", "border-radius: 10px;"}},
};

TEST(Look, EveryStyleSheetHoldsItsLinesJoinedBySingleLineFeedsWithNoneAtTheEnd)
{
    for (const StyleCase& style : STYLES)
        EXPECT_EQ(style.constant, joined(style.lines)) << style.name;
}

TEST(Look, TitleAndIconPathAreTheWizardsOwn)
{
    EXPECT_STREQ(WINDOW_TITLE, "Ввод компьютера в домен Korvana");
    EXPECT_STREQ(WINDOW_ICON_PATH, "/usr/share/icons/nimre-velto/128x128/apps/korvana.png");
}

TEST(Look, RichTextWrappersPutParagraphsInsideTheHtmlMarkup)
{
    EXPECT_EQ(plain_paragraph("Хост"), "<html><head/><body><p>Хост</p></body></html>");
    EXPECT_EQ(centred_paragraph("Обязательно"),
              "<html><head/><body><p align=\"center\">Обязательно</p></body></html>");
    EXPECT_EQ(rich_text(centred("a ") + paragraph("b") + centred("")),
              "<html><head/><body><p align=\"center\">a </p><p>b</p><p align=\"center\"></p>"
              "</body></html>");
}

struct CentringCase {
    const char* what;
    QRect screen;
    QSize window;
    QPoint expected;
};

const CentringCase CENTRING[] = {
    {"data entry, 1920 x 1080", {0, 0, 1920, 1080}, {550, 605}, {685, 237}},
    {"confirmation, 1920 x 1080", {0, 0, 1920, 1080}, {300, 200}, {810, 440}},
    {"progress, 1920 x 1080", {0, 0, 1920, 1080}, {404, 160}, {758, 460}},
    {"success, 1920 x 1080", {0, 0, 1920, 1080}, {330, 200}, {795, 440}},
    {"failure, 1920 x 1080", {0, 0, 1920, 1080}, {300, 180}, {810, 450}},
    {"data entry, 1366 x 768", {0, 0, 1366, 768}, {550, 605}, {408, 81}},
    {"confirmation, 1366 x 768", {0, 0, 1366, 768}, {300, 200}, {533, 284}},
    {"progress, 1366 x 768", {0, 0, 1366, 768}, {404, 160}, {481, 304}},
    {"success, 1366 x 768", {0, 0, 1366, 768}, {330, 200}, {518, 284}},
    {"failure, 1366 x 768", {0, 0, 1366, 768}, {300, 180}, {533, 294}},
    {"-2.5 is cut toward zero", {0, 0, 800, 600}, {550, 605}, {125, -2}},
    {"the screen's origin is not added", {1920, 0, 1920, 1080}, {300, 180}, {810, 450}},
    {"nothing is clamped", {0, 0, 640, 480}, {1001, 2000}, {-180, -760}},
};

TEST(Look, CentringHalvesScreenAndWindowInDoubleAndCutsTowardZero)
{
    for (const CentringCase& c : CENTRING)
        EXPECT_EQ(centred_position(c.screen, c.window), c.expected) << c.what;
}

TEST(Look, CenterOnScreenMovesAWindowByThePrimaryScreensSize)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    QWidget window;
    window.resize(550, 605);
    center_on_screen(window);
    EXPECT_EQ(window.pos(), QPoint(125, -2));
}

} // namespace

namespace {

// Records the steps that set_up_window takes on a window.
struct RecordingWindow {
    std::vector<std::string> steps;
    void setupUi(RecordingWindow*) { steps.push_back("setupUi"); }
    void setWindowTitle(const QString& title) { steps.push_back("title " + title.toStdString()); }
    void set_placeholders() { steps.push_back("placeholders"); }
    void centerOnScreen() { steps.push_back("centerOnScreen"); }
};

TEST(Look, SetUpWindowBuildsTheFormThenSetsTheTitleThenCentres)
{
    RecordingWindow plain;
    set_up_window(plain);
    EXPECT_EQ(plain.steps, (Lines{"setupUi", std::string("title ") + WINDOW_TITLE, "centerOnScreen"}));

    RecordingWindow extra;
    set_up_window(extra, &RecordingWindow::set_placeholders);
    EXPECT_EQ(extra.steps, (Lines{"setupUi", std::string("title ") + WINDOW_TITLE, "placeholders",
                                  "centerOnScreen"}));
}

// Notes the show and hide events of the widgets it watches, in order.
class ShowHideLog : public QObject {
public:
    Lines events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            events.push_back(watched->objectName().toStdString() +
                             (event->type() == QEvent::Show ? " shown" : " hidden"));
        return false;
    }
};

TEST(Look, HandOverStoresAndShowsTheNextWindowBeforeHidingTheCurrentOne)
{
    ShowHideLog log;
    QWidget from;
    from.setObjectName("from");
    from.installEventFilter(&log);
    from.show();
    log.events.clear();
    auto next = std::make_unique<QWidget>();
    next->setObjectName("next");
    next->installEventFilter(&log);
    QWidget* next_window = next.get();
    std::unique_ptr<QWidget> slot;

    hand_over(from, slot, std::move(next));

    EXPECT_EQ(slot.get(), next_window);
    EXPECT_EQ(log.events, (Lines{"next shown", "from hidden"}));
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{next_window});
}

} // namespace
