#include "skins.h"

#include "apppaths.h"
#include "appsettings.h"
#include "skintemplate.h"
#include "startupfile.h"

#include <QColor>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QWidget>

const QList<TSkinEntry> &SkinTable()
{
    // clang-format off
    static const QList<TSkinEntry> table = {
        {QStringLiteral("微软MSN皮肤"), QStringLiteral("skin2"), QStringLiteral("msn.sui"), {}},
        {QStringLiteral("冬天的色彩皮肤"), QStringLiteral("skin18"), QStringLiteral("winter.sui"), {}},
        {QStringLiteral("WMP10皮肤"), QStringLiteral("skin3"), QStringLiteral("mp10.sui"), {}},
        {QStringLiteral("WinXP标准皮肤"), QStringLiteral("skin4"), {}, QStringLiteral("WinXP")},
        {QStringLiteral("Protein样式皮肤"), QStringLiteral("skin5"), {}, QStringLiteral("Protein")},
        {QStringLiteral("RealOne风格皮肤"), QStringLiteral("skin6"), QStringLiteral("RealOne.sui"), {}},
        {QStringLiteral("深蓝色皮肤"), QStringLiteral("skin7"), {}, QStringLiteral("DeepBlue")},
        {QStringLiteral("蓝色玻璃皮肤"), QStringLiteral("skin8"), {}, QStringLiteral("BlueGlass")},
        {QStringLiteral("Vista风格皮肤"), QStringLiteral("skin9"), QStringLiteral("Longhorn.sui"), {}},
        {QStringLiteral("Mac苹果皮肤"), QStringLiteral("skin1"), {}, QStringLiteral("MacOS")},
        {QStringLiteral("深绿色皮肤"), QStringLiteral("skin10"), QStringLiteral("DeepGreen.sui"), {}},
        {QStringLiteral("桔红色皮肤"), QStringLiteral("skin11"), QStringLiteral("DeepOrange.sui"), {}},
        {QStringLiteral("绿色玻璃皮肤"), QStringLiteral("skin12"), QStringLiteral("GreenGlass.sui"), {}},
        {QStringLiteral("时尚蓝色blue皮肤"), QStringLiteral("skin13"), QStringLiteral("OneBlue.sui"), {}},
        {QStringLiteral("时尚的Cyan皮肤"), QStringLiteral("skin14"), QStringLiteral("OneCyan.sui"), {}},
        {QStringLiteral("运动黑色皮肤"), QStringLiteral("skin15"), QStringLiteral("SportsBlack.sui"), {}},
        {QStringLiteral("XP绿色皮肤"), QStringLiteral("skin16"), QStringLiteral("xpgreen.sui"), {}},
        {QString(), QStringLiteral("skin17"), QStringLiteral("royale.sui"), {}},
    };
    // clang-format on
    return table;
}

const TSkinEntry *FindSkin(const QString &value)
{
    for (const TSkinEntry &entry : SkinTable())
        if (entry.Value == value)
            return &entry;
    return nullptr;
}

QString SkinFilePath(const QString &file)
{
    return AppPaths::ResourceFile(QStringLiteral("skins/") + file);
}

namespace {

// Splits a skin file into its "@name: value;" settings and the remaining style-sheet text.
void parseSkinFile(const QString &text, TSkinVariables *vars, QString *extra)
{
    static const QRegularExpression setting(
        QStringLiteral("^\\s*@([A-Za-z0-9_-]+)\\s*:\\s*(.*?);?\\s*$"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = setting.match(line);
        if (m.hasMatch())
            (*vars)[m.captured(1)] = m.captured(2).trimmed();
        else
            *extra += line + QLatin1Char('\n');
    }
}

} // namespace

QString DefaultStyleSheet()
{
    return ExpandSkinTemplate(DefaultSkinVariables());
}

namespace {

// The colours and shapes of a skin, and the extra style-sheet text of its file.
bool skinVariables(const QString &value, TSkinVariables *vars, QString *extra)
{
    const TSkinEntry *entry = FindSkin(value);
    if (!entry)
        return false;
    *vars = DefaultSkinVariables();
    if (!entry->BuiltIn.isEmpty()) {
        const TSkinVariables own = BuiltInSkinVariables(entry->BuiltIn);
        for (auto it = own.begin(); it != own.end(); ++it)
            (*vars)[it.key()] = it.value();
        return true;
    }
    // A missing or unreadable skin file leaves the designed look's values in place.
    QByteArray text;
    if (StartupFile::Read(SkinFilePath(entry->File), 256 * 1024, &text) == StartupFile::TRead::Read)
        parseSkinFile(QString::fromUtf8(text), vars, extra);
    return true;
}

// Qt reads the picture of a "url(...)" when it paints, on the main thread: a pipe or a device
// under that name would stop the window for good. Only regular files stay named.
QString withReadableUrls(const QString &sheet)
{
    static const QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?([^\"')]*)[\"']?\\s*\\)"));
    QString result;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = url.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += sheet.mid(from, m.capturedStart() - from);
        const QString file = m.captured(1).trimmed();
        const bool resource = file.startsWith(u':') || file.startsWith(QStringLiteral("qrc:"));
        result += resource || QFileInfo(file).isFile() ? m.captured(0) : QStringLiteral("none");
        from = m.capturedEnd();
    }
    return result + sheet.mid(from);
}

// Style sheets have no say over the colour of links in rich text, and the text document takes
// it when the text is parsed, not from the label's palette when drawn: the library's dark blue
// would stay, unreadable on a dark skin. Each link is given the skin's colour in the text.
void setLinkColour(QWidget *window, const TSkinVariables &vars)
{
    const QColor link(vars.value(QStringLiteral("link"), vars.value(QStringLiteral("title-text"))));
    if (!link.isValid())
        return;
    static const QRegularExpression anchor(QStringLiteral("<a (style=\"color:#[0-9a-f]{6}\" )?"));
    const QString styled = QStringLiteral("<a style=\"color:%1\" ").arg(link.name());
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const QString text = label->text();
        if (text.contains(anchor))
            label->setText(QString(text).replace(anchor, styled));
        QPalette pal = label->palette();
        pal.setColor(QPalette::Link, link);
        pal.setColor(QPalette::LinkVisited, link);
        label->setPalette(pal);
    }
}

} // namespace

QString SkinStyleSheet(const QString &value)
{
    TSkinVariables vars;
    QString extra;
    if (!skinVariables(value, &vars, &extra))
        return {};
    return withReadableUrls(ExpandSkinTemplate(vars) + extra);
}

bool ApplySkinValue(QWidget *window, const QString &value)
{
    if (!window || !FindSkin(value))
        return false;
    if (window->property("vconvSkin").toString() != value) {
        TSkinVariables vars;
        QString extra;
        skinVariables(value, &vars, &extra);
        window->setStyleSheet(withReadableUrls(ExpandSkinTemplate(vars) + extra));
        setLinkColour(window, vars);
        window->setProperty("vconvSkin", value);
    }
    return true;
}

bool ApplySkin(QWidget *window)
{
    return ApplySkinValue(window, AppSettings::ReadSkin());
}

QString AppliedSkin(const QWidget *window)
{
    return window ? window->property("vconvSkin").toString() : QString();
}
