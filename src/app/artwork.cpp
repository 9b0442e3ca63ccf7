/*
 * Draws the program's pictures in code with QPainter: catalogue tiles, toolbar buttons, player
 * buttons, the about and update pictures and the window icon. A catalogue tile is found by a tab
 * base and an icon number in one of the IconSpec tables. tile paints a glossy rounded square in
 * the spec's colour, drawGlyph adds a white symbol and drawLabel adds the text under it. Toolbar
 * pictures reuse the same tile. Player icons are drawn on transparency in two colours for the
 * normal and hovered states. UpdatePicture and ApplicationIcon both start from AboutPicture.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// The white symbols inside a tile; drawGlyph draws each one scaled to the rectangle it is given.
enum class Glyph {
    Player,
    Phone,
    Tablet,
    TV,
    Box,
    Monitor,
    Disc,
    Film,
    Note,
    Flash,
    Handheld,
    Web
};

// One catalogue tile: the symbol to draw, the text under it and the tile's base colour.
struct IconSpec
{
    Glyph glyph;
    // Text under the glyph; an empty string means no label and a larger, centred glyph.
    const char *label;
    // Base colour of the tile; tile derives its gradient and border from it.
    QRgb colour;
};

// Colours by family: Apple players grey-blue, phones green, tablets teal, TVs purple, discs
// orange, PC video blue, web formats red, audio amber.
constexpr QRgb Apple = 0xff5b6b82, Phone = 0xff2e9d5b, Pad = 0xff1c9aa0, Tv = 0xff7048b6,
               DiscC = 0xffe07b24, Pc = 0xff2f80ed, WebC = 0xffd64545, Audio = 0xffd99a0e,
               Sony = 0xff26323f;

// clang-format off
const IconSpec TabIpod[] = {
    {Glyph::Player, "MP4", Apple},
    {Glyph::Player, "MP4", Apple},
    {Glyph::Player, "HD", Apple},
    {Glyph::Player, "640", Apple},
    {Glyph::Player, "640", Apple},
    {Glyph::Player, "640", Apple},
    {Glyph::Phone, "MP4", Apple},
    {Glyph::Phone, "MP4", Apple},
    {Glyph::Phone, "HD", Apple},
    {Glyph::Phone, "480P", Apple},
    {Glyph::Phone, "480P", Apple},
    {Glyph::Flash, "SWF", WebC},
    {Glyph::Web, "FLV", WebC},
    {Glyph::Phone, "MP4", Apple},
    {Glyph::Phone, "M4V", Apple},
    {Glyph::Film, "MOV", Pc},
    {Glyph::Film, "MPG2", Pc},
    {Glyph::Film, "MP4", Pc},
    {Glyph::Disc, "DVD", DiscC},
    {Glyph::Film, "H264", Pc},
    {Glyph::Film, "AVI", Pc},
    {Glyph::Film, "DivX", Pc},
    {Glyph::Film, "XviD", Pc},
    {Glyph::Note, "MP3", Audio},
    {Glyph::Note, "AAC", Audio},
    {Glyph::Note, "WAV", Audio},
};
const IconSpec TabDevices[] = {
    {Glyph::Phone, "AVI", Phone},
    {Glyph::Phone, "H264", Phone},
    {Glyph::Phone, "MP4", Phone},
    {Glyph::Phone, "AVI", Phone},
    {Glyph::Phone, "MP4", Phone},
    {Glyph::Phone, "HD", Phone},
    {Glyph::Phone, "MOV", Phone},
    {Glyph::Phone, "MKV", Phone},
    {Glyph::Tablet, "H264", Pad},
    {Glyph::Tablet, "MP4", Pad},
    {Glyph::Tablet, "AVI", Pad},
    {Glyph::Tablet, "MP4", Pad},
    {Glyph::Handheld, "MP4", Pad},
    {Glyph::TV, "H264", Tv},
    {Glyph::TV, "AVI", Tv},
    {Glyph::TV, "4K", Tv},
    {Glyph::TV, "MP4", Tv},
    {Glyph::TV, "FHD", Tv},
    {Glyph::Box, "MP4", Tv},
    {Glyph::Box, "AVI", Tv},
};
// clang-format on
// Indexed by icon number; numbers that no entry uses show a plain film strip.
// clang-format off
const IconSpec TabPc[] = {
    {Glyph::Monitor, "AVI", Pc},
    {Glyph::Handheld, "AVI", Pc},
    {Glyph::Disc, "AVI", DiscC},
    {Glyph::Handheld, "PSP", Sony},
    {Glyph::Box, "PS3", Sony},
    {Glyph::Player, "MP4", Apple},
    {Glyph::Player, "MP4", Apple},
    {Glyph::Phone, "MP4", Apple},
    {Glyph::TV, "MP4", Apple},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Player, "MP4", Sony},
    {Glyph::Player, "HD", Sony},
    {Glyph::Monitor, "MP4", Pc},
    {Glyph::Flash, "SWF", WebC},
    {Glyph::Web, "FLV", WebC},
    {Glyph::Film, "RM", WebC},
    {Glyph::Film, "MKV", Pc},
    {Glyph::Film, "MOV", Pc},
    {Glyph::Film, "MPG", Pc},
    {Glyph::Disc, "DVD", DiscC},
    {Glyph::Disc, "SVCD", DiscC},
    {Glyph::Disc, "VCD", DiscC},
    {Glyph::Monitor, "WMV", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "", Pc},
    {Glyph::Film, "MJPG", Pc},
    {Glyph::Monitor, "ASF", Pc},
};
const IconSpec TabAudio[] = {
    {Glyph::Note, "MP3", Audio},
    {Glyph::Note, "WMA", Audio},
    {Glyph::Disc, "WAV", Audio},
    {Glyph::Note, "AAC", Audio},
    {Glyph::Note, "AC3", Audio},
    {Glyph::Note, "OGG", Audio},
    {Glyph::Note, "MP2", Audio},
    {Glyph::Note, "FLAC", Audio},
    {Glyph::Note, "RM", Audio},
    {Glyph::Phone, "AMR", Audio},
};
// clang-format on
// Today's formats: video in the PC blue with the codec's name, the stream copy as a film strip,
// audio amber.
// clang-format off
const IconSpec TabNew[] = {
    {Glyph::Film, "HEVC", Pc},
    {Glyph::Film, "HEVC", Pc},
    {Glyph::Web, "VP9", WebC},
    {Glyph::Film, "AV1", Pc},
    {Glyph::Web, "AV1", WebC},
    {Glyph::Film, "MP4", Pc},
    {Glyph::Film, "MKV", Pc},
    {Glyph::Note, "OPUS", Audio},
    {Glyph::Note, "M4A", Audio},
};
// clang-format on

template<std::size_t N> const IconSpec *pick(const IconSpec (&table)[N], int i)
{
    // Numbers out of range give nullptr instead of reading past the table. For example TabIpod has
    // 26 entries, so 26 or -1 gives nullptr and CatalogueIcon draws its fallback.
    return i >= 0 && i < int(N) ? &table[i] : nullptr;
}

// Shapes are given as fractions of r's width and height plus a few fixed pixel offsets, so one
// routine serves both boxes CatalogueIcon passes. The last pen and brush set here stay set on the
// caller's painter.
void drawGlyph(QPainter &p, Glyph glyph, const QRectF &r)
{
    // Alpha 235 lets a trace of the tile's colour show through the white.
    const QColor ink(255, 255, 255, 235);
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal w = r.width(), h = r.height();
    switch (glyph) {
    case Glyph::Player: {
        // The player's body is 0.44 of r's width and centred; its screen takes 0.42 of the height,
        // and the wheel's radius follows the width.
        QRectF body(c.x() - w * 0.22, r.top(), w * 0.44, h);
        p.drawRoundedRect(body, 4, 4);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRect(QRectF(body.left() + 3, body.top() + 3, body.width() - 6, h * 0.42));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(c.x(), body.bottom() - h * 0.24), w * 0.12, w * 0.12);
        break;
    }
    case Glyph::Phone: {
        QRectF body(c.x() - w * 0.2, r.top(), w * 0.4, h);
        p.drawRoundedRect(body, 5, 5);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRect(QRectF(body.left() + 3, body.top() + 5, body.width() - 6, h * 0.68));
        p.setBrush(ink);
        p.drawEllipse(QPointF(c.x(), body.bottom() - 4), 1.5, 1.5);
        break;
    }
    case Glyph::Tablet: {
        QRectF body(c.x() - w * 0.36, r.top() + h * 0.05, w * 0.72, h * 0.9);
        p.drawRoundedRect(body, 4, 4);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRect(body.adjusted(4, 4, -4, -7));
        break;
    }
    case Glyph::TV:
    case Glyph::Monitor: {
        // TV and monitor share a screen over the upper two thirds of r and differ only in the
        // lines drawn around it.
        QRectF screen(r.left() + w * 0.04, r.top() + h * 0.05, w * 0.92, h * 0.66);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRoundedRect(screen, 2, 2);
        if (glyph == Glyph::TV) {
            // Two antenna lines from r's top meet at the middle of the screen's top edge, and a
            // base line runs along r's bottom.
            p.drawLine(QPointF(c.x() - w * 0.2, r.top()), QPointF(c.x(), screen.top()));
            p.drawLine(QPointF(c.x() + w * 0.2, r.top()), QPointF(c.x(), screen.top()));
            p.drawLine(QPointF(c.x() - w * 0.3, r.bottom()), QPointF(c.x() + w * 0.3, r.bottom()));
        } else {
            p.drawLine(QPointF(c.x(), screen.bottom()), QPointF(c.x(), r.bottom()));
            p.drawLine(QPointF(c.x() - w * 0.25, r.bottom()),
                       QPointF(c.x() + w * 0.25, r.bottom()));
        }
        break;
    }
    case Glyph::Box: {
        // A flat band 0.4 of r's height whose top is 0.18 of the height above the centre, so it
        // sits just below the middle.
        QRectF body(r.left(), c.y() - h * 0.18, w, h * 0.4);
        p.drawRoundedRect(body, 3, 3);
        p.setBrush(ink);
        p.drawEllipse(QPointF(body.right() - 6, body.center().y()), 2, 2);
        p.drawLine(QPointF(body.left() + 6, body.center().y()), QPointF(c.x(), body.center().y()));
        break;
    }
    case Glyph::Disc: {
        // A radius of 0.48 of the shorter side keeps the disc inside r; the gradient lightens
        // towards the rim, and the small inner circle is the hole.
        const qreal rad = qMin(w, h) * 0.48;
        QRadialGradient g(c, rad);
        g.setColorAt(0, QColor(255, 255, 255, 40));
        g.setColorAt(1, QColor(255, 255, 255, 110));
        p.setBrush(g);
        p.drawEllipse(c, rad, rad);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, rad * 0.28, rad * 0.28);
        break;
    }
    case Glyph::Film: {
        QRectF strip(r.left() + w * 0.1, r.top(), w * 0.8, h);
        p.drawRoundedRect(strip, 3, 3);
        p.setBrush(ink);
        for (int i = 0; i < 4; ++i) {
            // Four squares per edge, stepped by (h - 8) / 3.5. With h = 28 they start 4, 9.7, 15.4
            // and 21.1 pixels below the strip's top, and the last one ends at 24.1, inside the
            // strip. With h = 36 they start at 4, 12, 20 and 28.
            const qreal y = strip.top() + 4 + i * (h - 8) / 3.5;
            p.drawRect(QRectF(strip.left() + 2, y, 3, 3));
            p.drawRect(QRectF(strip.right() - 5, y, 3, 3));
        }
        p.setBrush(Qt::NoBrush);
        QPainterPath play;
        play.moveTo(c.x() - w * 0.1, c.y() - h * 0.16);
        play.lineTo(c.x() + w * 0.14, c.y());
        play.lineTo(c.x() - w * 0.1, c.y() + h * 0.16);
        play.closeSubpath();
        p.fillPath(play, ink);
        break;
    }
    case Glyph::Note: {
        p.setBrush(ink);
        p.drawEllipse(QPointF(c.x() - w * 0.18, r.bottom() - h * 0.14), w * 0.13, h * 0.1);
        p.drawEllipse(QPointF(c.x() + w * 0.24, r.bottom() - h * 0.24), w * 0.13, h * 0.1);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(c.x() - w * 0.06, r.bottom() - h * 0.14),
                   QPointF(c.x() - w * 0.06, r.top() + h * 0.12));
        p.drawLine(QPointF(c.x() + w * 0.36, r.bottom() - h * 0.24),
                   QPointF(c.x() + w * 0.36, r.top()));
        // The beam joining the two stems uses a wider, flat-capped pen; this pen is still set when
        // drawGlyph returns.
        p.setPen(QPen(ink, 4.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(c.x() - w * 0.06, r.top() + h * 0.12),
                   QPointF(c.x() + w * 0.36, r.top()));
        break;
    }
    case Glyph::Flash: {
        QPainterPath bolt;
        // A six-point bolt from r's top to r's bottom. It is filled, not stroked, so the outline
        // pen does not thicken it.
        bolt.moveTo(c.x() + w * 0.08, r.top());
        bolt.lineTo(c.x() - w * 0.2, c.y() + h * 0.05);
        bolt.lineTo(c.x(), c.y() + h * 0.05);
        bolt.lineTo(c.x() - w * 0.08, r.bottom());
        bolt.lineTo(c.x() + w * 0.22, c.y() - h * 0.08);
        bolt.lineTo(c.x() + w * 0.02, c.y() - h * 0.08);
        bolt.closeSubpath();
        p.fillPath(bolt, ink);
        break;
    }
    case Glyph::Handheld: {
        // A wide band half of r's height, with a screen over its middle half and a button dot near
        // each end.
        QRectF body(r.left(), c.y() - h * 0.25, w, h * 0.5);
        p.drawRoundedRect(body, h * 0.2, h * 0.2);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRect(QRectF(c.x() - w * 0.25, body.top() + 3, w * 0.5, body.height() - 6));
        p.setBrush(ink);
        p.drawEllipse(QPointF(body.left() + w * 0.12, body.center().y()), 2, 2);
        p.drawEllipse(QPointF(body.right() - w * 0.12, body.center().y()), 2, 2);
        break;
    }
    case Glyph::Web: {
        // A globe: the outer circle, a narrower ellipse for the meridian and one line for the
        // equator.
        const qreal rad = qMin(w, h) * 0.46;
        p.drawEllipse(c, rad, rad);
        p.drawEllipse(c, rad * 0.45, rad);
        p.drawLine(QPointF(c.x() - rad, c.y()), QPointF(c.x() + rad, c.y()));
        break;
    }
    }
}

// Paints a rounded tile of the base colour on a transparent square, so the rounded corners stay
// clear. The tile has a vertical gradient from a lighter to a darker shade, a darker 1-pixel
// border and a gloss over its upper half. CatalogueIcon and ToolbarPicture paint on top of the
// result.
QPixmap tile(int size, const QColor &base)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1.5 inset puts the 1-pixel border on whole pixels inside the square. At size 60 the tile
    // is 57 pixels wide, with corners of radius 12.
    const QRectF r(1.5, 1.5, size - 3, size - 3);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, base.lighter(135));
    g.setColorAt(1, base.darker(115));
    p.setPen(QPen(base.darker(140), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, size * 0.2, size * 0.2);
    // A soft gloss across the upper half.
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(QRectF(r.left() + 2, r.top() + 2, r.width() - 4, r.height() / 2), size * 0.16,
                      size * 0.16);
    return pm;
}

// Draws bold, centred text in r: first a translucent black copy one pixel lower as a shadow, then
// white over it. Does nothing for empty text. The painter's font and pen stay changed afterwards.
void drawLabel(QPainter &p, const QRectF &r, const QString &text, int pixelSize)
{
    if (text.isEmpty())
        return;
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(r.translated(0, 1), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

} // namespace

// The number of entries in the table that the tab base selects; 0 for any other base.
int CatalogueIconCount(int tabBase)
{
    switch (tabBase) {
    case 300:
        return int(std::size(TabIpod));
    case 100:
        return int(std::size(TabDevices));
    case 1:
        return int(std::size(TabPc));
    case 200:
        return int(std::size(TabAudio));
    case 400:
        return int(std::size(TabNew));
    }
    return 0;
}

QPixmap CatalogueIcon(int tabBase, int iconNumber)
{
    const IconSpec *icon = nullptr;
    switch (tabBase) {
    case 300:
        icon = pick(TabIpod, iconNumber);
        break;
    case 100:
        icon = pick(TabDevices, iconNumber);
        break;
    case 1:
        icon = pick(TabPc, iconNumber);
        break;
    case 200:
        icon = pick(TabAudio, iconNumber);
        break;
    case 400:
        icon = pick(TabNew, iconNumber);
        break;
    }
    // Used for unknown bases and out-of-range numbers: a film strip in the PC blue with no label.
    // It is static, so the pointer to it stays valid.
    static const IconSpec fallback{Glyph::Film, "", Pc};
    if (!icon)
        icon = &fallback;
    const int size = 60;
    QPixmap pm = tile(size, QColor::fromRgba(icon->colour));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // With a label, the glyph fills 15..45 by 8..36 and the label fills the band from 38 to 56 of
    // the 60-pixel tile. Without one, the glyph is larger and centred at 13..47 by 12..48.
    const bool labelled = icon->label[0] != '\0';
    drawGlyph(p, icon->glyph, labelled ? QRectF(15, 8, 30, 28) : QRectF(13, 12, 34, 36));
    if (labelled)
        drawLabel(p, QRectF(2, 38, size - 4, 18), QString::fromLatin1(icon->label), 13);
    return pm;
}

QPixmap ToolbarPicture(TToolPicture which)
{
    // One base colour per toolbar picture, picked by the enum's integer value; the array's 8
    // entries match the 8 cases below.
    static const QRgb colours[] = {0xff2e9d5b, 0xffd64545, 0xffe07b24, 0xff2f80ed,
                                   0xffd99a0e, 0xffb03a3a, 0xff8e63b8, 0xff1c9aa0};
    const int size = 56;
    QPixmap pm = tile(size, QColor::fromRgba(colours[int(which)]));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 255, 255, 240);
    // A 5-pixel white pen with round caps for the line-drawn symbols; Start and Stop switch to
    // filled shapes, and Skin and Help to a thinner pen.
    p.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(size / 2.0, size / 2.0);
    switch (which) {
    case TToolPicture::Add:
        // The lines run from 15 to 41, centred on 28, the middle of the 56-pixel tile.
        p.drawLine(QPointF(c.x(), 15), QPointF(c.x(), 41));
        p.drawLine(QPointF(15, c.y()), QPointF(41, c.y()));
        break;
    case TToolPicture::Remove:
        p.drawLine(QPointF(15, c.y()), QPointF(41, c.y()));
        break;
    case TToolPicture::Clear:
        p.drawLine(QPointF(18, 18), QPointF(38, 38));
        p.drawLine(QPointF(38, 18), QPointF(18, 38));
        break;
    case TToolPicture::Start: {
        QPainterPath tri;
        tri.moveTo(20, 14);
        tri.lineTo(42, c.y());
        tri.lineTo(20, 42);
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.fillPath(tri, ink);
        break;
    }
    case TToolPicture::Pause:
        p.drawLine(QPointF(22, 16), QPointF(22, 40));
        p.drawLine(QPointF(34, 16), QPointF(34, 40));
        break;
    case TToolPicture::Stop:
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(17, 17, 22, 22), 3, 3);
        break;
    case TToolPicture::Skin: {
        p.setPen(QPen(ink, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 16, 14);
        const QColor dots[] = {QColor(255, 214, 0), QColor(0, 200, 255), QColor(255, 90, 120),
                               QColor(120, 230, 120)};
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 4; ++i) {
            p.setBrush(dots[i]);
            // Four dots in a 2×2 grid: i % 2 picks the column and i / 2 the row. Their offsets
            // from the centre are (-8, -6), (6, -6), (-8, 5) and (6, 5).
            p.drawEllipse(QPointF(c.x() - 8 + (i % 2) * 14, c.y() - 6 + (i / 2) * 11), 4, 4);
        }
        break;
    }
    case TToolPicture::Help: {
        p.setPen(QPen(ink, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 17, 17);
        drawLabel(p, QRectF(0, 0, size, size), QStringLiteral("?"), 26);
        break;
    }
    }
    return pm;
}

QIcon PlayerIcon(TPlayerPicture which)
{
    const int size = 24;
    QIcon icon;
    // Two 24-pixel drawings per icon: grey for QIcon::Normal and blue for QIcon::Active, the mode
    // Qt shows while the user is interacting with the button.
    for (const bool hover : {false, true}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = hover ? QColor(0x2f, 0x80, 0xed) : QColor(0x3e, 0x4c, 0x59);
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(ink);
        switch (which) {
        case TPlayerPicture::Play: {
            QPainterPath tri;
            tri.moveTo(7, 4);
            tri.lineTo(20, 12);
            tri.lineTo(7, 20);
            tri.closeSubpath();
            p.drawPath(tri);
            break;
        }
        case TPlayerPicture::Pause:
            p.drawRect(QRectF(6, 5, 3.5, 14));
            p.drawRect(QRectF(14.5, 5, 3.5, 14));
            break;
        case TPlayerPicture::Stop:
            p.drawRect(QRectF(6, 6, 12, 12));
            break;
        case TPlayerPicture::Sound:
        case TPlayerPicture::Mute: {
            QPainterPath spk;
            spk.moveTo(3, 9);
            spk.lineTo(7, 9);
            spk.lineTo(12, 4);
            spk.lineTo(12, 20);
            spk.lineTo(7, 15);
            spk.lineTo(3, 15);
            spk.closeSubpath();
            p.drawPath(spk);
            p.setBrush(Qt::NoBrush);
            if (which == TPlayerPicture::Sound) {
                // Qt's arc angles are in sixteenths of a degree, so both arcs run from -60° to
                // +60° and open to the right of the speaker.
                p.drawArc(QRectF(9, 7, 8, 10), -60 * 16, 120 * 16);
                p.drawArc(QRectF(9, 3, 12, 18), -60 * 16, 120 * 16);
            } else {
                p.drawLine(QPointF(15, 9), QPointF(21, 15));
                p.drawLine(QPointF(21, 9), QPointF(15, 15));
            }
            break;
        }
        case TPlayerPicture::Snapshot:
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
            p.drawRect(QRectF(8, 4, 8, 3));
            p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
            break;
        case TPlayerPicture::SnapshotSettings:
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(12, 12), 4, 4);
            // Eight ticks at 45° steps around the ring of radius 4, each from 6.5 to 9.5 pixels
            // out from the centre.
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(12, 12);
                p.rotate(i * 45);
                p.drawLine(QPointF(0, 6.5), QPointF(0, 9.5));
                p.restore();
            }
            break;
        }
        // Painting ends before the pixmap is handed to the icon, since the painter would otherwise
        // stay open on it until the loop body ends.
        p.end();
        icon.addPixmap(pm, hover ? QIcon::Active : QIcon::Normal);
    }
    return icon;
}

// Draws the program's picture at any size: a rounded gradient square with two overlapping frames
// and a curved arrow. ApplicationIcon, UpdatePicture and the build-time icon renderer all start
// from it.
QPixmap AboutPicture(int width, int height)
{
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(0x1f, 0x5f, 0xbf));
    g.setColorAt(1, QColor(0x2f, 0xb8, 0xc8));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The corner radius is a fixed 10 pixels and does not scale with the size.
    p.drawRoundedRect(QRectF(0, 0, width, height), 10, 10);
    // Two overlapping film frames with an arrow: one format becomes another.
    const qreal u = qMin(width, height) / 10.0;
    // u is a tenth of the shorter side, so at 64×64 it is 6.4 and the pen is 2.24 pixels wide;
    // every shape below scales with it.
    p.setPen(
        QPen(QColor(255, 255, 255, 230), u * 0.35, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 255, 255, 40));
    // Both frames are 4.4u by 3.4u. One lies up and to the left of the centre, the other down and
    // to the right, and they overlap by 0.4u across.
    p.drawRoundedRect(QRectF(width / 2.0 - 4.2 * u, height / 2.0 - 2.6 * u, 4.4 * u, 3.4 * u),
                      u * 0.4, u * 0.4);
    p.drawRoundedRect(QRectF(width / 2.0 - 0.2 * u, height / 2.0 - 0.8 * u, 4.4 * u, 3.4 * u),
                      u * 0.4, u * 0.4);
    QPainterPath arrow;
    // The arrow starts below the first frame, at (-2.5u, +1.6u) from the centre, and curves down
    // and right to (-0.9u, +3.2u), where two short lines form its head.
    arrow.moveTo(width / 2.0 - 2.5 * u, height / 2.0 + 1.6 * u);
    arrow.quadTo(width / 2.0 - 2.5 * u, height / 2.0 + 3.2 * u, width / 2.0 - 0.9 * u,
                 height / 2.0 + 3.2 * u);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    p.drawLine(QPointF(width / 2.0 - 0.9 * u, height / 2.0 + 3.2 * u),
               QPointF(width / 2.0 - 1.6 * u, height / 2.0 + 2.6 * u));
    p.drawLine(QPointF(width / 2.0 - 0.9 * u, height / 2.0 + 3.2 * u),
               QPointF(width / 2.0 - 1.6 * u, height / 2.0 + 3.8 * u));
    return pm;
}

// AboutPicture with a download badge drawn over its top-right corner.
QPixmap UpdatePicture(int width, int height)
{
    QPixmap pm = AboutPicture(width, height);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = qMin(width, height) / 10.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    // A white circle of radius 1.6u, centred 2.2u in from the top and right edges; at 64 pixels
    // its centre is at (49.9, 14.1).
    p.drawEllipse(QPointF(width - 2.2 * u, 2.2 * u), 1.6 * u, 1.6 * u);
    QPainterPath down;
    down.moveTo(width - 2.2 * u, 3.3 * u);
    down.lineTo(width - 3.0 * u, 2.3 * u);
    down.lineTo(width - 1.4 * u, 2.3 * u);
    down.closeSubpath();
    // The badge's arrow, a downward triangle with a stem, is painted in the background's starting
    // colour, so it looks cut out of the circle.
    p.setBrush(QColor(0x1f, 0x5f, 0xbf));
    p.drawPath(down);
    p.drawRect(QRectF(width - 2.5 * u, 1.2 * u, 0.6 * u, 1.2 * u));
    return pm;
}

QIcon ApplicationIcon()
{
    // One 64-pixel drawing; QIcon scales it for other sizes.
    return QIcon(AboutPicture(64, 64));
}
