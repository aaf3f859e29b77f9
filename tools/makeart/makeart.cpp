// Draws ZELT's own icon set and splash image with QPainter.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

// Paints a set of 64 by 64 icons and a 480 by 300 splash image and writes them as PNG files into
// the folder named by the first argument, or into the current folder. Each icon is a file name
// paired with a lambda. The loop in main gives every icon a fresh canvas and the shared blue tile
// from base(), then lets the lambda paint over it and saves the result. The helpers set pen and
// brush on the painter they are given and do not put them back, so a lambda must set its own again
// after calling one. The splash is painted last, straight in main.
const QColor ink(32, 72, 120);
const QColor accent(236, 120, 40);
const QColor light(250, 250, 252);

// A new QImage holds whatever was in memory, so the fill is needed before painting. What the tile
// does not cover, such as its rounded corners, stays transparent.
QImage canvas()
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void base(QPainter &p)
{
    // The hint stays on for the painter's life, so the icon lambdas that run after base() need not
    // set it.
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(96, 168, 222));
    g.setColorAt(1, QColor(40, 104, 170));
    p.setPen(QPen(ink, 2));
    p.setBrush(g);
    // The 2 wide pen is centred on the edge, so a rectangle from 3 to 61 paints from 2 to 62 and
    // leaves a clear margin of 2 pixels.
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 12, 12);
}

// Round caps reach half the width past both ends: a line of width 5 is 2.5 longer at each end than
// its points say. Allow for that when placing lines near the tile's edge.
QPen stroke(const QColor &c, qreal w = 5)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Builds the head from the unit vector u along the shaft and n at right angles to it: the tip lies
// 4 past "to", the base 9 before it and 7 to either side. From (32,42) to (32,28), u is (0,-1) and
// n is (1,0), which gives the tip (32,24) and the base corners (39,37) and (25,37). The two points
// must differ, because their distance is the divisor. Afterwards the pen is off and the brush is
// c.
void arrow(QPainter &p, QPointF from, QPointF to, const QColor &c)
{
    p.setPen(stroke(c));
    p.drawLine(from, to);
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    const QPointF u = d / len;
    const QPointF n(-u.y(), u.x());
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({to + u * 4, to - u * 9 + n * 7, to - u * 9 - n * 7}));
}

// The point c is the corner where the three visible faces meet, not the top. The outline reaches s
// up and down and 0.9 s to each side: with c at (32,34) and s at 10 it runs from 23 to 41 across
// and from 24 to 44 down. The faces darken from top to left to right, as if lit from above.
void cube(QPainter &p, QPointF c, qreal s)
{
    const QPointF top(c.x(), c.y() - s), left(c.x() - s * 0.9, c.y() - s * 0.5),
        right(c.x() + s * 0.9, c.y() - s * 0.5);
    const QPointF mid(c.x(), c.y()), bl(c.x() - s * 0.9, c.y() + s * 0.5),
        br(c.x() + s * 0.9, c.y() + s * 0.5), bottom(c.x(), c.y() + s);
    p.setPen(stroke(ink, 2));
    p.setBrush(QColor(255, 255, 255));
    p.drawPolygon(QPolygonF({top, right, mid, left}));
    p.setBrush(QColor(210, 226, 240));
    p.drawPolygon(QPolygonF({left, mid, bottom, bl}));
    p.setBrush(QColor(170, 196, 222));
    p.drawPolygon(QPolygonF({mid, right, br, bottom}));
}

// The mouse pointer that marks the modes in which a drag edits the model.
void pointer(QPainter &p, QPointF tip)
{
    // The other corners are offsets from the tip, reaching 17 right and 26 down, so a tip at
    // (40,22) ends at 57 across and 48 down, still on the tile.
    p.setPen(stroke(ink, 2));
    p.setBrush(light);
    p.drawPolygon(QPolygonF({tip, tip + QPointF(0, 22), tip + QPointF(6, 17), tip + QPointF(10, 26),
                             tip + QPointF(14, 24), tip + QPointF(10, 16), tip + QPointF(17, 15)}));
}

void save(const QImage &image, const QString &dir, const QString &name)
{
    // No format is passed, so Qt takes it from the suffix; the name must therefore end in one,
    // such as ".png".
    if (!image.save(dir + QLatin1Char('/') + name))
        fprintf(stderr, "cannot write %s\n", qPrintable(name));
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts and text drawing need a QGuiApplication, and the splash uses both.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(dir);

    const QList<QPair<QString, std::function<void(QPainter &)>>> icons = {
        {"open.png",
         [](QPainter &p) {
             p.setPen(stroke(ink, 2));
             p.setBrush(QColor(255, 214, 120));
             p.drawPolygon(QPolygonF({{12, 20}, {26, 20}, {30, 25}, {52, 25}, {52, 50}, {12, 50}}));
             p.setBrush(QColor(255, 232, 160));
             // The front flap is painted after the back and shares its bottom corners (12,50) and
             // (52,50), so it covers the lower part and leaves the tab showing.
             p.drawPolygon(QPolygonF({{12, 50}, {18, 32}, {58, 32}, {52, 50}}));
         }},
        {"close.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 7));
             p.drawLine(QPointF(20, 20), QPointF(44, 44));
             p.drawLine(QPointF(44, 20), QPointF(20, 44));
         }},
        {"exit.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 5));
             // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock.
             // Starting at 120 and going 300 ends at 60, which leaves a gap of 60 degrees at the
             // top for the upright line.
             p.drawArc(QRectF(16, 16, 32, 32), 120 * 16, 300 * 16);
             p.drawLine(QPointF(32, 12), QPointF(32, 32));
         }},
        {"saveas.png",
         [](QPainter &p) {
             p.setPen(stroke(ink, 2));
             p.setBrush(light);
             p.drawRoundedRect(QRectF(14, 14, 36, 36), 4, 4);
             p.setBrush(QColor(90, 140, 200));
             p.drawRect(QRectF(20, 14, 24, 12));
             p.setBrush(QColor(220, 230, 240));
             p.drawRect(QRectF(20, 34, 24, 16));
         }},
        {"connect.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 5));
             p.drawLine(QPointF(14, 50), QPointF(26, 38));
             p.drawLine(QPointF(38, 26), QPointF(50, 14));
             p.setBrush(light);
             // Painted after the two lines, so the box hides their inner ends at (26,38) and
             // (38,26).
             p.drawRoundedRect(QRectF(24, 24, 16, 16), 3, 3);
         }},
        {"disconnect.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 5));
             // These lines stop short of the middle, and the accent line crosses the gap at right
             // angles to them.
             p.drawLine(QPointF(14, 50), QPointF(24, 40));
             p.drawLine(QPointF(40, 24), QPointF(50, 14));
             p.setPen(stroke(accent, 4));
             p.drawLine(QPointF(26, 26), QPointF(38, 38));
         }},
        {"update.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 2));
             p.setBrush(QColor(60, 60, 70));
             p.drawRect(QRectF(20, 22, 24, 24));
             // The pins stand at 24, 30, 36 and 42 across, above and below the body. They use the
             // thin light pen set for the body, so they must come before arrow(), which switches
             // the pen off.
             for (int i = 0; i < 4; ++i) {
                 p.drawLine(QPointF(24 + i * 6, 16), QPointF(24 + i * 6, 22));
                 p.drawLine(QPointF(24 + i * 6, 46), QPointF(24 + i * 6, 52));
             }
             arrow(p, QPointF(32, 42), QPointF(32, 28), accent);
         }},
        {"help.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 6));
             // A negative span runs clockwise: from the left at 180 over the top and the right to
             // the bottom, 270 degrees on. That end is (32,34), where the stem begins.
             p.drawArc(QRectF(22, 14, 20, 20), 180 * 16, -270 * 16);
             p.drawLine(QPointF(32, 34), QPointF(32, 40));
             // A point drawn with a round cap becomes a dot as wide as the pen, here 6.
             p.drawPoint(QPointF(32, 50));
         }},
        {"scale.png",
         [](QPainter &p) {
             cube(p, QPointF(26, 38), 10);
             arrow(p, QPointF(36, 28), QPointF(52, 12), accent);
         }},
        {"turn.png",
         [](QPainter &p) {
             cube(p, QPointF(32, 34), 10);
             p.setPen(stroke(accent, 4));
             p.setBrush(Qt::NoBrush);
             // Runs anticlockwise from 30 to 270 degrees. The arrow below is placed by hand beside
             // the start of the arc, so moving one means moving the other.
             p.drawArc(QRectF(10, 10, 44, 44), 30 * 16, 240 * 16);
             arrow(p, QPointF(48, 22), QPointF(51, 28), accent);
         }},
        {"move.png",
         [](QPainter &p) {
             arrow(p, QPointF(32, 32), QPointF(32, 10), light);
             arrow(p, QPointF(32, 32), QPointF(32, 54), light);
             arrow(p, QPointF(32, 32), QPointF(10, 32), light);
             arrow(p, QPointF(32, 32), QPointF(54, 32), light);
         }},
        {"bottom.png",
         [](QPainter &p) {
             cube(p, QPointF(32, 26), 10);
             p.setPen(stroke(accent, 5));
             p.drawLine(QPointF(12, 50), QPointF(52, 50));
         }},
        {"center.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 3));
             p.setBrush(Qt::NoBrush);
             // drawEllipse fills with the current brush, so NoBrush is what keeps this ring open;
             // the accent brush is set afterwards for the dot.
             p.drawEllipse(QPointF(32, 32), 18, 18);
             p.drawLine(QPointF(32, 8), QPointF(32, 56));
             p.drawLine(QPointF(8, 32), QPointF(56, 32));
             p.setBrush(accent);
             p.setPen(Qt::NoPen);
             p.drawEllipse(QPointF(32, 32), 6, 6);
         }},
        {"Slicer.png",
         [](QPainter &p) {
             p.setPen(stroke(ink, 1));
             for (int i = 0; i < 5; ++i) {
                 p.setBrush(i % 2 ? QColor(255, 190, 120) : accent);
                 // Each bar starts 1 further right and is 2 narrower, which keeps all of them
                 // centred on 32. They are 6 high at a step of 7, so a gap of 1 shows between
                 // them; the last ends at 48, just above the nozzle.
                 p.drawRoundedRect(QRectF(14 + i, 14 + i * 7, 36 - 2 * i, 6), 2, 2);
             }
             p.setBrush(light);
             p.drawPolygon(QPolygonF({{26, 50}, {38, 50}, {32, 58}}));
         }},
        {"add.png",
         [](QPainter &p) {
             cube(p, QPointF(28, 36), 11);
             p.setPen(stroke(accent, 5));
             p.drawLine(QPointF(48, 10), QPointF(48, 26));
             p.drawLine(QPointF(40, 18), QPointF(56, 18));
         }},
        {"layflat.png",
         [](QPainter &p) {
             // A tilted block whose marked face goes down onto the platform.
             p.save();
             // Moving the origin before turning makes the block turn about its own centre. In the
             // other order the offset would be turned too. A negative angle turns anticlockwise on
             // screen.
             p.translate(30, 26);
             p.rotate(-30);
             p.setPen(stroke(ink, 2));
             p.setBrush(QColor(210, 226, 240));
             p.drawRect(QRectF(-12, -8, 24, 16));
             p.setBrush(accent);
             p.drawRect(QRectF(-12, 6, 24, 4));
             // Brings back upright coordinates; without it the arrow and the platform line would
             // be tilted as well.
             p.restore();
             arrow(p, QPointF(48, 18), QPointF(48, 42), light);
             p.setPen(stroke(light, 4));
             p.drawLine(QPointF(10, 52), QPointF(54, 52));
         }},
        {"autoorient.png",
         [](QPainter &p) {
             cube(p, QPointF(32, 34), 10);
             p.setPen(stroke(light, 4));
             p.drawLine(QPointF(12, 54), QPointF(52, 54));
             p.setPen(stroke(accent, 4));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(12, 10, 40, 40), 200 * 16, -220 * 16);
             arrow(p, QPointF(47, 19), QPointF(51, 26), accent);
             // The star says the program chooses the turn.
             p.setPen(stroke(QColor(255, 230, 90), 3));
             p.drawLine(QPointF(14, 10), QPointF(14, 22));
             p.drawLine(QPointF(8, 16), QPointF(20, 16));
         }},
        {"preview.png",
         [](QPainter &p) {
             // Toolpath layers, as the preview shows them.
             const QColor rows[]
                 = {QColor(255, 200, 60), QColor(120, 220, 120), QColor(80, 200, 255), accent};
             for (int i = 0; i < 4; ++i) {
                 p.setPen(stroke(rows[i], 5));
                 p.drawLine(QPointF(14 + 2 * i, 50 - 10 * i), QPointF(50 - 2 * i, 50 - 10 * i));
             }
         }},
        {"opengcode.png",
         [](QPainter &p) {
             p.setPen(stroke(ink, 2));
             p.setBrush(QColor(255, 214, 120));
             p.drawPolygon(QPolygonF({{8, 24}, {20, 24}, {24, 28}, {44, 28}, {44, 52}, {8, 52}}));
             const QColor rows[] = {QColor(120, 220, 120), QColor(80, 200, 255), accent};
             for (int i = 0; i < 3; ++i) {
                 p.setPen(stroke(rows[i], 4));
                 p.drawLine(QPointF(30 + i, 24 - 7 * i), QPointF(56 - i, 24 - 7 * i));
             }
         }},
        {"viewmode.png",
         [](QPainter &p) {
             // The platform seen at an angle, with the camera's path round it.
             p.setPen(stroke(ink, 2));
             p.setBrush(QColor(108, 191, 220));
             p.drawPolygon(QPolygonF({{32, 34}, {52, 42}, {32, 50}, {12, 42}}));
             p.setPen(stroke(light, 4));
             p.setBrush(Qt::NoBrush);
             // The box is wider than high, so the arc is part of a flat ellipse and reads as a
             // circle seen at an angle.
             p.drawArc(QRectF(8, 10, 48, 26), 200 * 16, -220 * 16);
             arrow(p, QPointF(50, 28), QPointF(54, 34), light);
         }},
        {"dragmove.png",
         [](QPainter &p) {
             cube(p, QPointF(24, 26), 10);
             arrow(p, QPointF(24, 48), QPointF(10, 48), light);
             arrow(p, QPointF(24, 48), QPointF(38, 48), light);
             pointer(p, QPointF(40, 22));
         }},
        {"dragscale.png",
         [](QPainter &p) {
             cube(p, QPointF(22, 30), 8);
             arrow(p, QPointF(16, 50), QPointF(8, 58), light);
             arrow(p, QPointF(30, 42), QPointF(38, 34), light);
             pointer(p, QPointF(40, 22));
         }},
        {"restore.png",
         [](QPainter &p) {
             p.setPen(stroke(light, 5));
             p.setBrush(Qt::NoBrush);
             // Clockwise from the top round to the left, leaving the upper left quarter open. The
             // arrow starts near the top end and points into that gap.
             p.drawArc(QRectF(16, 16, 32, 32), 90 * 16, -270 * 16);
             arrow(p, QPointF(30, 16), QPointF(20, 16), light);
         }},
    };
    for (const auto &icon : icons) {
        QImage image = canvas();
        QPainter p(&image);
        base(p);
        icon.second(p);
        // The painter must let go of the image before it is saved.
        p.end();
        save(image, dir, icon.first);
    }

    // This format has no alpha and the image is not cleared first, so the sky below has to cover
    // every pixel.
    QImage splash(480, 300, QImage::Format_RGB32);
    QPainter p(&splash);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(52, 150, 204));
    sky.setColorAt(1, QColor(18, 52, 96));
    p.fillRect(splash.rect(), sky);
    // A checkered platform in perspective with a layered part on it.
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 10; ++col) {
            // A row's lower scale s1 equals the next row's s0, so the tiles meet without gaps. The
            // scale grows from 0.55 at y 200 to 1.09 at y 290.
            const qreal y0 = 200 + row * 15, y1 = y0 + 15;
            const qreal s0 = 0.55 + row * 0.09, s1 = s0 + 0.09;
            // Column edge c is measured from the middle edge, 5, and spread by the scale. The far
            // edge runs from 124.5 to 355.5 and the near one from 11.1 to 468.9, inside the width
            // of 480.
            auto x = [](qreal c, qreal s) { return 240 + (c - 5) * 42 * s; };
            p.setPen(Qt::NoPen);
            p.setBrush((row + col) % 2 ? QColor(107, 173, 197) : QColor(108, 191, 220));
            p.drawPolygon(QPolygonF(
                {{x(col, s0), y0}, {x(col + 1, s0), y0}, {x(col + 1, s1), y1}, {x(col, s1), y1}}));
        }
    }
    for (int i = 0; i < 12; ++i) {
        // Layers shrink by 6 each, and a sine wave of up to 10 either way gives the part a curved
        // outline. The first is 120 wide, the last (i = 11) about 64.
        const qreal w = 120 - i * 6 + 10 * qSin(i * 0.7);
        p.setBrush(i % 2 ? QColor(255, 190, 120) : QColor(236, 120, 40));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(240 - w / 2, 215 - i * 10, w, 9), 4, 4);
    }
    QFont title(QStringLiteral("DejaVu Sans"), 30, QFont::Bold);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 18, 480, 50), Qt::AlignHCenter, QStringLiteral("ZELT Slicer 2.1"));
    QFont sub(QStringLiteral("DejaVu Sans"), 12);
    p.setFont(sub);
    p.setPen(QColor(220, 235, 250));
    p.drawText(QRectF(0, 66, 480, 24), Qt::AlignHCenter, QStringLiteral("Norvane 3D printing"));
    p.end();
    save(splash, dir, QStringLiteral("splash.png"));
    return 0;
}
