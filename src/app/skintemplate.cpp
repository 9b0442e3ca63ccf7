/*
 * Builds the Qt style-sheet text for a skin by putting named values into one fixed template.
 * DefaultSkinVariables gives a value for every name the template uses. BuiltInSkinVariables gives
 * only the values a named built-in style changes, so its map must be laid over the defaults before
 * use. ExpandSkinTemplate turns a map into sheet text, and any name missing from that map stays in
 * the text as a literal "@name". The one placeholder that is not plain text is "@combo-arrows": it
 * becomes rules that point at small PNG arrows, drawn on demand into the cache folder by
 * arrowPicture.
 */
#include "skintemplate.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace {

// Shapes and paddings are the same in every skin so that no text is clipped by one skin and
// not by another; skins change colours, gradients and corner radii only.
const char *const Template = R"QSS(
QWidget { font-size: 12px; color: @text; }
QMainWindow, QDialog, QWidget#formRoot { background: @window; }
QToolBar#mainToolBar {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @toolbar-top, stop:1 @toolbar-bottom);
  border: none; border-bottom: 1px solid @toolbar-line; spacing: 2px; padding: 2px 6px;
}
QToolBar#mainToolBar QToolButton {
  color: @toolbar-text; background: transparent; border: 1px solid transparent;
  border-radius: @radius; padding: 2px 0px 1px 0px; margin: 1px;
}
QToolBar#mainToolBar QToolButton:hover {
  background: @toolbar-hover; border: 1px solid @toolbar-hover-border;
}
QToolBar#mainToolBar QToolButton:pressed, QToolBar#mainToolBar QToolButton:checked {
  background: @toolbar-pressed;
}
QToolBar#mainToolBar QToolButton:disabled { color: @toolbar-disabled; }
QToolBar#mainToolBar QToolButton:focus { border: 1px dashed @toolbar-text; }
QToolBar#mainToolBar QToolButton::menu-indicator { image: none; width: 0px; }
QToolBar#mainToolBar QToolButton[popupMode="1"] { padding-right: 0px; }
QToolBar#mainToolBar QToolButton::menu-button { width: 0px; border: none; }
QToolBar#mainToolBar::separator { background: @toolbar-line; width: 1px; margin: 10px 4px; }
QGroupBox {
  background: @panel; border: 1px solid @border; border-radius: @radius;
  margin-top: 9px; padding-top: 6px;
}
QGroupBox::title {
  subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0px 4px;
  color: @title-text; background: @window;
}
QLabel { background: transparent; }
QPushButton {
  color: @button-text;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @button-top, stop:1 @button-bottom);
  border: 1px solid @button-border; border-radius: @radius; padding: 3px 10px; min-height: 18px;
}
QPushButton:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @hover-top, stop:1 @hover-bottom);
  border-color: @accent;
}
QPushButton:pressed { background: @pressed; }
QPushButton:disabled { color: @disabled-text; background: @disabled-bg; border-color: @border; }
QPushButton:default { border: 1px solid @accent; }
QPushButton:focus { border: 2px solid @accent; padding: 2px 9px; }
QLineEdit, QPlainTextEdit, QTextEdit, QTextBrowser {
  background: @input-bg; color: @input-text; border: 1px solid @input-border;
  border-radius: @input-radius; padding: 2px 4px;
  selection-background-color: @selection; selection-color: @selection-text;
}
QLineEdit:read-only { background: @readonly-bg; }
QLineEdit:disabled { color: @disabled-text; background: @disabled-bg; }
QLineEdit:focus { border-color: @accent; }
QComboBox {
  background: @input-bg; color: @input-text; border: 1px solid @input-border;
  border-radius: @input-radius; padding: 2px 6px; min-height: 18px;
}
QComboBox:disabled { color: @disabled-text; background: @disabled-bg; }
QComboBox:hover { border-color: @accent; }
QComboBox::drop-down { width: 18px; }
@combo-arrows
QComboBox QAbstractItemView {
  background: @input-bg; color: @input-text; border: 1px solid @border;
  selection-background-color: @selection; selection-color: @selection-text;
}
QCheckBox, QRadioButton { background: transparent; spacing: 5px; }
QCheckBox:disabled { color: @disabled-text; }
QCheckBox::indicator {
  width: 13px; height: 13px; border: 1px solid @input-border; border-radius: 2px;
  background: @input-bg;
}
QCheckBox::indicator:checked {
  background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                              stop:0 @accent, stop:0.55 @accent, stop:0.6 @input-bg);
}
QCheckBox::indicator:disabled { background: @disabled-bg; }
QTabWidget::pane { border: 1px solid @border; border-radius: @radius; background: @panel; top: -1px; }
QTabBar::tab {
  color: @tab-text;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @tab-top, stop:1 @tab-bottom);
  border: 1px solid @border; border-bottom: none; padding: 5px 14px; margin-right: 2px;
  border-top-left-radius: @radius; border-top-right-radius: @radius;
}
QTabBar::tab:selected { background: @panel; color: @tab-selected-text; border-top: 2px solid @accent; }
QTabBar::tab:hover:!selected { background: @tab-hover; }
QAbstractItemView {
  background: @list-bg; color: @list-text; alternate-background-color: @list-alt;
  border: 1px solid @border; border-radius: 2px;
  selection-background-color: @selection; selection-color: @selection-text;
  gridline-color: @grid;
}
QAbstractItemView::item:selected { background: @selection; color: @selection-text; }
QListView::item:hover:!selected { background: @list-hover; }
QAbstractItemView:focus { border: 1px solid @accent; }
QHeaderView { background: @list-bg; }
QHeaderView::section {
  color: @header-text;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @header-top, stop:1 @header-bottom);
  border: none; border-right: 1px solid @grid; border-bottom: 1px solid @border; padding: 3px 4px;
}
QProgressBar {
  background: @input-bg; color: @input-text; border: 1px solid @input-border;
  border-radius: @input-radius; text-align: center; min-height: 16px;
}
QProgressBar::chunk {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @progress-top, stop:1 @progress-bottom);
  border-radius: @input-radius;
}
QSlider::groove:horizontal { height: 4px; background: @groove; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::handle:horizontal {
  width: 12px; margin: -5px 0px; border-radius: 6px; border: 1px solid @button-border;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @button-top, stop:1 @button-bottom);
}
QStatusBar { background: @status-bg; color: @status-text; border-top: 1px solid @border; }
QStatusBar QLabel { color: @status-text; }
QMenu { background: @menu-bg; color: @menu-text; border: 1px solid @border; padding: 3px; }
QMenu::item { padding: 4px 24px 4px 24px; border-radius: 2px; }
QMenu::item:selected { background: @selection; color: @selection-text; }
QMenu::item:disabled { color: @disabled-text; }
QMenu::separator { height: 1px; background: @border; margin: 3px 6px; }
QMenu::indicator { width: 12px; height: 12px; left: 6px; }
QMenu::indicator:checked {
  background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                              stop:0 @accent, stop:0.5 @accent, stop:0.55 transparent);
}
QToolTip { background: @menu-bg; color: @menu-text; border: 1px solid @border; }
QScrollBar:vertical { background: @scroll-bg; width: 12px; margin: 0px; }
QScrollBar:horizontal { background: @scroll-bg; height: 12px; margin: 0px; }
QScrollBar::handle { background: @scroll-handle; border-radius: 4px; min-height: 20px; min-width: 20px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QFrame#previewScreen { background: #000000; border: 1px solid @border; }
QGroupBox#previewGroup QToolButton {
  background: @player-chip; border: 1px solid @player-chip-border; border-radius: 4px;
}
QGroupBox#previewGroup QToolButton:hover { border-color: @accent; }
QGroupBox#previewGroup QToolButton:focus { border: 2px solid @accent; }
QCheckBox:focus, QRadioButton:focus { border: 1px dotted @accent; }
QComboBox:focus { border: 1px solid @accent; }
QTabBar::tab:focus { color: @tab-selected-text; text-decoration: underline; }
QSlider:focus { border: 1px dotted @accent; }
QLabel#statusTitle { color: @title-text; font-weight: bold; }
)QSS";

// Style sheets take pictures from files only, so the arrow of a drop-down list is drawn once per
// colour into the cache folder. Empty when that fails; the base style's arrow is used then.
QString arrowPicture(const QString &colour)
{
    // Any text QColor accepts is allowed, for example "#52606d" or a colour name, and trimming
    // drops spaces a skin file may leave around a value. An invalid or empty value gives an empty
    // path, which makes comboArrowRules leave out all arrow rules.
    const QColor c(colour.trimmed());
    if (!c.isValid())
        return {};
    // The pictures are kept under the cache folder, so they last between runs and skins that use
    // the same colour share one file.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                        QStringLiteral("/skin-arrows");
    // The file name comes from the colour in HexArgb form without the '#': "#52606d" becomes
    // "ff52606d", giving "down-ff52606d.png". Two spellings of one colour therefore map to one
    // file, and the alpha is part of the name.
    const QString path =
        dir + QStringLiteral("/down-") + c.name(QColor::HexArgb).mid(1) + QStringLiteral(".png");
    // An existing file is returned as it is, without reading its content; the name alone stands
    // for the colour.
    if (QFileInfo::exists(path))
        return path;
    // 9 by 5 pixels matches the width and height that comboArrowRules gives the down-arrow. The
    // transparent fill keeps everything outside the triangle see-through.
    QImage image(9, 5, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so it is destroyed, which ends the painting, before
        // the image is saved below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The triangle runs from both top corners to the bottom middle, so it points down;
        // anti-aliasing smooths its slanted edges.
        p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(9, 0), QPointF(4.5, 5)}));
    }
    // mkpath also succeeds when the folder already exists. If either step fails the result is
    // empty, and the base style's arrow is used.
    if (!QDir().mkpath(dir) || !image.save(path, "PNG"))
        return {};
    return path;
}

// Gives the text that replaces "@combo-arrows". It needs two pictures: the normal arrow in the
// "arrow" colour and the disabled arrow in the "disabled-text" colour. If either picture cannot be
// had, it returns nothing, so a combo box never shows a picture in one state and the base style's
// arrow in the other.
QString comboArrowRules(const TSkinVariables &vars)
{
    // value() gives an empty string for a missing name, and an empty string is not a valid colour.
    // So a map without "arrow", such as a built-in style's map used alone, produces no arrow
    // rules.
    const QString normal = arrowPicture(vars.value(QStringLiteral("arrow")));
    const QString disabled = arrowPicture(vars.value(QStringLiteral("disabled-text")));
    if (normal.isEmpty() || disabled.isEmpty())
        return {};
    // The drop-down's border is removed only when the pictures exist. Both paths are filled in by
    // a single arg call, so a "%" sequence inside the first path is not expanded again by the
    // second.
    return QStringLiteral("QComboBox::drop-down { border: none; }\n"
                          "QComboBox::down-arrow { image: url(\"%1\"); width: 9px; height: 5px; }\n"
                          "QComboBox::down-arrow:disabled { image: url(\"%2\"); }")
        .arg(normal, disabled);
}

} // namespace

// Sets every name the template uses, plus "arrow", which only comboArrowRules reads. These are the
// values a built-in style or skin file falls back on for any name it leaves out.
TSkinVariables DefaultSkinVariables()
{
    // A light, flat look with a blue accent.
    // clang-format off
    return {
        {"text", "#1f2933"},
        {"window", "#f3f5f8"},
        {"panel", "#ffffff"},
        {"border", "#d4dae3"},
        {"radius", "5px"},
        {"title-text", "#2563a8"},
        {"accent", "#2f80ed"},
        {"toolbar-top", "#ffffff"},
        {"toolbar-bottom", "#eef2f7"},
        {"toolbar-line", "#d4dae3"},
        {"toolbar-text", "#1f2933"},
        {"toolbar-hover", "#e3eefc"},
        {"toolbar-hover-border", "#b9d3f6"},
        {"toolbar-pressed", "#cfe2fb"},
        {"toolbar-disabled", "#a0a8b3"},
        {"button-text", "#1f2933"},
        {"button-top", "#ffffff"},
        {"button-bottom", "#eef1f5"},
        {"button-border", "#c3cad4"},
        {"hover-top", "#f4f8fe"},
        {"hover-bottom", "#e3eefc"},
        {"pressed", "#d3e3fa"},
        {"disabled-text", "#a0a8b3"},
        {"disabled-bg", "#f1f3f6"},
        {"input-bg", "#ffffff"},
        {"input-text", "#1f2933"},
        {"input-border", "#c3cad4"},
        {"input-radius", "3px"},
        {"readonly-bg", "#f7f9fb"},
        {"selection", "#126eec"},
        {"selection-text", "#ffffff"},
        {"arrow", "#52606d"},
        {"tab-text", "#52606d"},
        {"tab-top", "#f7f9fb"},
        {"tab-bottom", "#eceff3"},
        {"tab-selected-text", "#1f2933"},
        {"tab-hover", "#e3eefc"},
        {"list-bg", "#ffffff"},
        {"list-text", "#1f2933"},
        {"list-alt", "#f7f9fc"},
        {"list-hover", "#eef5fe"},
        {"grid", "#e4e8ee"},
        {"header-text", "#3e4c59"},
        {"header-top", "#f9fafb"},
        {"header-bottom", "#edf0f4"},
        {"progress-top", "#5a9cf2"},
        {"progress-bottom", "#2f80ed"},
        {"groove", "#d4dae3"},
        {"status-bg", "#eef1f5"},
        {"status-text", "#3e4c59"},
        {"menu-bg", "#ffffff"},
        {"menu-text", "#1f2933"},
        {"scroll-bg", "#f3f5f8"},
        {"scroll-handle", "#c3cad4"},
        // The player's pictures are dark; dark skins set a light backing for them.
        {"player-chip", "transparent"},
        {"player-chip-border", "transparent"},
    };
    // clang-format on
}

// Each map holds only what one style changes. MacOS, for instance, sets neither "text" nor
// "arrow", so unless it is laid over DefaultSkinVariables those placeholders stay unreplaced and
// no arrow pictures are made. The match is exact and case-sensitive, so any other spelling gives
// an empty map.
TSkinVariables BuiltInSkinVariables(const QString &name)
{
    // clang-format off
    if (name == QLatin1String("MacOS"))
        return {
            {"window", "#e8e8e8"},
            {"panel", "#f4f4f4"},
            {"border", "#a9a9a9"},
            {"radius", "8px"},
            {"title-text", "#333333"},
            {"accent", "#3a8ee6"},
            {"toolbar-top", "#f0f0f0"},
            {"toolbar-bottom", "#c8c8c8"},
            {"toolbar-line", "#8f8f8f"},
            {"toolbar-hover", "#dcdcdc"},
            {"toolbar-hover-border", "#9f9f9f"},
            {"toolbar-pressed", "#bdbdbd"},
            {"button-top", "#ffffff"},
            {"button-bottom", "#d9d9d9"},
            {"button-border", "#8f8f8f"},
            {"hover-top", "#cfe6ff"},
            {"hover-bottom", "#7db7f2"},
            {"pressed", "#5ea3ea"},
            {"input-radius", "4px"},
            {"selection", "#3472d6"},
            {"tab-top", "#fdfdfd"},
            {"tab-bottom", "#d2d2d2"},
            {"header-top", "#fbfbfb"},
            {"header-bottom", "#dcdcdc"},
            {"progress-top", "#9fd0ff"},
            {"progress-bottom", "#2f7fdc"},
            {"status-bg", "#d6d6d6"},
            {"list-alt", "#edf3fe"},
            {"list-hover", "#e1ecfb"},
            {"scroll-handle", "#9a9a9a"},
            {"tab-text", "#4e5a67"},
        };
    // Besides its toolbar gradient, WinXP also sets its own toolbar text and toolbar-disabled
    // colours, and its own input border.
    if (name == QLatin1String("WinXP"))
        return {
            {"window", "#ece9d8"},
            {"panel", "#f5f4ea"},
            {"border", "#aca899"},
            {"radius", "3px"},
            {"title-text", "#0046d5"},
            {"accent", "#316ac5"},
            {"toolbar-top", "#006df6"},
            {"toolbar-bottom", "#0a5cd6"},
            {"toolbar-line", "#003c9d"},
            {"toolbar-text", "#ffffff"},
            {"toolbar-hover", "#5aa8ff"},
            {"toolbar-hover-border", "#b8d6ff"},
            {"toolbar-pressed", "#0849b0"},
            {"toolbar-disabled", "#8fb6ec"},
            {"button-top", "#ffffff"},
            {"button-bottom", "#e3e1d5"},
            {"button-border", "#003c74"},
            {"hover-top", "#fff8e6"},
            {"hover-bottom", "#f8d88a"},
            {"pressed", "#e5e3d8"},
            {"selection", "#316ac5"},
            {"tab-top", "#ffffff"},
            {"tab-bottom", "#ecebe5"},
            {"header-top", "#ffffff"},
            {"header-bottom", "#e4e2d6"},
            {"progress-top", "#8ee38b"},
            {"progress-bottom", "#2ca82a"},
            {"status-bg", "#ece9d8"},
            {"input-border", "#7f9db9"},
            {"list-alt", "#f7f6f0"},
            {"scroll-handle", "#b4c8f6"},
        };
    // DeepBlue sets every name the defaults have except "input-radius" and "selection-text". It is
    // the only built-in style that sets "player-chip" and "player-chip-border", the backing behind
    // the player's pictures.
    if (name == QLatin1String("DeepBlue"))
        return {
            {"text", "#e6eefb"},
            {"window", "#14233f"},
            {"panel", "#1b2f52"},
            {"border", "#30507f"},
            {"radius", "4px"},
            {"title-text", "#8fc2ff"},
            {"accent", "#4ea1ff"},
            {"toolbar-top", "#20385f"},
            {"toolbar-bottom", "#0e1a30"},
            {"toolbar-line", "#30507f"},
            {"toolbar-text", "#e6eefb"},
            {"toolbar-hover", "#2b4a7a"},
            {"toolbar-hover-border", "#4ea1ff"},
            {"toolbar-pressed", "#1a3560"},
            {"toolbar-disabled", "#5d7396"},
            {"button-text", "#e6eefb"},
            {"button-top", "#2f5287"},
            {"button-bottom", "#1e3a66"},
            {"button-border", "#43679f"},
            {"hover-top", "#3a64a3"},
            {"hover-bottom", "#27497f"},
            {"pressed", "#183058"},
            {"disabled-text", "#6d7f9c"},
            {"disabled-bg", "#1a2b49"},
            {"input-bg", "#0f1c33"},
            {"input-text", "#e6eefb"},
            {"input-border", "#3a5a8c"},
            {"readonly-bg", "#132340"},
            {"selection", "#2f6fd0"},
            {"arrow", "#9fb8dc"},
            {"tab-text", "#9fb8dc"},
            {"tab-top", "#1f365e"},
            {"tab-bottom", "#172a4a"},
            {"tab-selected-text", "#ffffff"},
            {"tab-hover", "#274677"},
            {"list-bg", "#0f1c33"},
            {"list-text", "#e6eefb"},
            {"list-alt", "#142440"},
            {"list-hover", "#1d355e"},
            {"grid", "#22385c"},
            {"header-text", "#cfe0fa"},
            {"header-top", "#25426e"},
            {"header-bottom", "#1a3050"},
            {"progress-top", "#6fb6ff"},
            {"progress-bottom", "#2f7fe0"},
            {"groove", "#30507f"},
            {"status-bg", "#0e1a30"},
            {"status-text", "#b9cbe6"},
            {"menu-bg", "#1b2f52"},
            {"menu-text", "#e6eefb"},
            {"scroll-bg", "#14233f"},
            {"scroll-handle", "#3a5a8c"},
            {"player-chip", "#c9d6ea"},
            {"player-chip-border", "#6d8cba"},
        };
    // Protein and DeepBlue are the only built-in maps that set "text". Protein has the largest
    // corner radius of the built-in styles, 10px, with 6px for inputs.
    if (name == QLatin1String("Protein"))
        return {
            {"text", "#2d2a32"},
            {"window", "#e7e3ea"},
            {"panel", "#f5f2f7"},
            {"border", "#b8aec2"},
            {"radius", "10px"},
            {"title-text", "#6b4b8a"},
            {"accent", "#8e63b8"},
            {"toolbar-top", "#f6f2f9"},
            {"toolbar-bottom", "#d8cde2"},
            {"toolbar-line", "#b8aec2"},
            {"toolbar-hover", "#e9def3"},
            {"toolbar-hover-border", "#c3a8dc"},
            {"toolbar-pressed", "#d8c5ea"},
            {"button-top", "#fbf9fc"},
            {"button-bottom", "#ddd2e6"},
            {"button-border", "#a898b8"},
            {"hover-top", "#f4ecfb"},
            {"hover-bottom", "#dac5ee"},
            {"pressed", "#cbb2e3"},
            {"input-radius", "6px"},
            {"selection", "#8b5fb6"},
            {"tab-top", "#f8f5fa"},
            {"tab-bottom", "#e0d7e8"},
            {"tab-hover", "#ece2f5"},
            {"list-alt", "#f8f4fb"},
            {"list-hover", "#f1e8f8"},
            {"header-top", "#f8f5fa"},
            {"header-bottom", "#e2d8ea"},
            {"progress-top", "#c59ae8"},
            {"progress-bottom", "#8e63b8"},
            {"status-bg", "#ddd4e4"},
            {"scroll-handle", "#b8aec2"},
        };
    // BlueGlass keeps the default text, toolbar text and disabled colours, input colours and input
    // radius; it changes mostly gradients, borders and the accent.
    if (name == QLatin1String("BlueGlass"))
        return {
            {"window", "#dcebf9"},
            {"panel", "#eef6fd"},
            {"border", "#8fb4da"},
            {"radius", "6px"},
            {"title-text", "#1d5b98"},
            {"accent", "#1f86d6"},
            {"toolbar-top", "#f2f9ff"},
            {"toolbar-bottom", "#9cc7ee"},
            {"toolbar-line", "#6f9fcf"},
            {"toolbar-hover", "#cde6fb"},
            {"toolbar-hover-border", "#7fb6e6"},
            {"toolbar-pressed", "#a9d0f3"},
            {"button-top", "#f7fbff"},
            {"button-bottom", "#b7d8f4"},
            {"button-border", "#6f9fcf"},
            {"hover-top", "#e9f6ff"},
            {"hover-bottom", "#8fc6f2"},
            {"pressed", "#87bde9"},
            {"selection", "#2878be"},
            {"tab-top", "#f5faff"},
            {"tab-bottom", "#c2ddf5"},
            {"tab-hover", "#dcedfb"},
            {"list-alt", "#f2f8fe"},
            {"list-hover", "#e2f0fc"},
            {"header-top", "#f5faff"},
            {"header-bottom", "#c9e1f6"},
            {"progress-top", "#a5dcff"},
            {"progress-bottom", "#2c8ee0"},
            {"status-bg", "#c6def4"},
            {"scroll-handle", "#9cc2e8"},
            {"tab-text", "#505d6a"},
        };
    // clang-format on
    return {};
}

// Fills the template in two passes. First "@combo-arrows" is replaced by the arrow rules, which
// can be empty. Then every name in the map is replaced, longest first. Because "@combo-arrows"
// goes first, a value named "combo-arrows" in the map can never take its place.
QString ExpandSkinTemplate(const TSkinVariables &vars)
{
    QString text = QString::fromUtf8(Template);
    // Longest names first, so that "@toolbar-text" is not taken for "@text" plus a suffix.
    QStringList names = vars.keys();
    // Longest first matters wherever one name starts another. "@selection" is the start of
    // "@selection-text", and "@toolbar-hover" of "@toolbar-hover-border". Taking the shorter one
    // first would turn "@selection-text" into "#126eec-text". Names of equal length cannot be
    // prefixes of each other, so their order does not matter.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    text.replace(QStringLiteral("@combo-arrows"), comboArrowRules(vars));
    // A name with no placeholder in the template, such as "arrow", replaces nothing. A placeholder
    // whose name is missing from the map stays as "@name" in the sheet.
    for (const QString &name : names)
        text.replace(QLatin1Char('@') + name, vars.value(name));
    return text;
}
