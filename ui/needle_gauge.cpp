/*
 * Draws a half-dial meter: setValue clamps to 0..100 and repaints only on change,
 * needleAngleDegrees maps the value linearly onto 180..0 degrees, and paintEvent draws the frame,
 * dial, ticks, text and needle from that angle.
 */
#include "ui/needle_gauge.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace quadmira::ui {

NeedleGauge::NeedleGauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

void NeedleGauge::setValue(int value) {
    // Out-of-range input is clamped first, so setValue(150) stores 100; an unchanged value skips
    // the repaint.
    const int clamped = std::clamp(value, kMinimum, kMaximum);
    if (clamped == value_) return;
    value_ = clamped;
    update();
}

double NeedleGauge::needleAngleDegrees() const {
    // Linear map with 0 at the left: value 25 gives 180 × (1 − 25/100) = 135 degrees, upper left
    // of the hub.
    return 180.0 * (1.0 - double(value_ - kMinimum) / double(kMaximum - kMinimum));
}

QString NeedleGauge::valueText() const {
    return QString::number(value_) + QLatin1Char('%');
}

void NeedleGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Dial face: white half disc on the frame's bottom edge, a little room at the bottom for the text.
    const double textHeight = fontMetrics().height();
    // The radius fits both half the width and the height above the text room, with 4 as a floor
    // for tiny widgets.
    const double radius =
        std::max(4.0, std::min(area.width() / 2.0 - 2.0, area.height() - textHeight * 0.6 - 3.0));
    const QPointF centre(area.center().x(), area.bottom() - textHeight * 0.6);

    p.setPen(palette().color(QPalette::WindowText));
    p.setBrush(Qt::white);
    p.drawRect(area);
    const QRectF dial(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt counts pie angles in sixteenths of a degree from three o'clock, so 0 to 180*16 is the
    // upper half disc.
    p.drawPie(dial, 0, 180 * 16);

    // Ticks at every 10 %.
    for (int tick = 0; tick <= 10; ++tick) {
        const double a = std::numbers::pi * (1.0 - tick / 10.0);
        const QPointF dir(std::cos(a), -std::sin(a));
        // Ticks 0, 5 and 10 (0, 50 and 100 %) reach further in than the others.
        const double inner = (tick % 5 == 0) ? radius * 0.75 : radius * 0.85;
        p.drawLine(centre + dir * inner, centre + dir * radius);
    }

    // Value text under the needle's hub.
    p.drawText(QRectF(area.left(), centre.y() - textHeight, area.width(), textHeight),
               Qt::AlignHCenter | Qt::AlignBottom, valueText());

    // Needle.
    const double a = needleAngleDegrees() * std::numbers::pi / 180.0;
    QPen needle(Qt::black);
    needle.setWidthF(1.5);
    p.setPen(needle);
    // Sine is negated because screen y grows downward; the needle stops 2 pixels short of the rim.
    p.drawLine(centre, centre + QPointF(std::cos(a), -std::sin(a)) * (radius - 2.0));
}

}  // namespace quadmira::ui
