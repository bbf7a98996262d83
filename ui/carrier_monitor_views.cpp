/*
 * Three widgets that keep the last values given to them: each setter copies the data and calls
 * update, and paintEvent draws it. The two plots share a dark frame inside fixed margins, with the
 * axis numbers in the left margin and labels in the bottom one. The trace scales its level axis to
 * a round value, the spectrum maps frequency and 0 to -120 dBFS linearly, and the balance bar maps
 * -6 to +6 dB across its width.
 */
#include "ui/carrier_monitor_views.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quadmira::ui {
namespace {

// The 44 px on the left hold the right-aligned axis numbers; the 20 px at the bottom hold the
// labels under the plot.
constexpr int kMarginLeft = 44, kMarginRight = 8, kMarginTop = 8, kMarginBottom = 20;

// A 420 x 150 widget gives a plot 368 wide and 122 high, starting at (44, 8).
QRectF plotArea(const QWidget& w) {
    return QRectF(kMarginLeft, kMarginTop, w.width() - kMarginLeft - kMarginRight,
                  w.height() - kMarginTop - kMarginBottom);
}

// A round upper end for a level axis.
double niceTop(double v) {
    // Returns the smallest listed value that is at least v, so 37 gives 50; anything above 50000
    // gives 100000.
    for (double top : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0})
        if (v <= top) return top;
    return 100000.0;
}

void frame(QPainter& p, const QRectF& area) {
    p.fillRect(area, QColor(0x16, 0x1a, 0x20));
    p.setPen(QColor(0x60, 0x66, 0x70));
    p.drawRect(area);
}

}  // namespace

LevelTraceView::LevelTraceView(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setMinimumSize(300, 120);
}

void LevelTraceView::setTrace(const float* levels, int count, int threshold) {
    // A negative count draws nothing and points beyond capacity are dropped; stored values past
    // count_ are kept but not drawn.
    count_ = std::clamp(count, 0, monitor::kTracePoints);
    std::copy(levels, levels + count_, levels_.begin());
    threshold_ = threshold;
    update();
}

void LevelTraceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF a = plotArea(*this);
    frame(p, a);
    // The axis top is at least 10 and at least twice the threshold, with 10% headroom over the
    // highest level: threshold 20 and a peak of 60 give 66, which rounds up to 100.
    double highest = std::max(2.0 * threshold_, 10.0);
    for (int k = 0; k < count_; ++k) highest = std::max(highest, 1.1 * levels_[k]);
    const double top = niceTop(highest);
    auto y = [&](double v) { return a.bottom() - std::clamp(v / top, 0.0, 1.0) * a.height(); };
    // x: the last 30 s, now at the right edge.
    auto x = [&](int k) {
        // Slot kTracePoints - 1 lies on the right edge and slot 0 on the left.
        return a.right() - (monitor::kTracePoints - 1 - k) * a.width() / (monitor::kTracePoints - 1);
    };

    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(0, y(top) - 7, kMarginLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(top, 'f', 0));
    p.drawText(QRectF(0, y(0) - 7, kMarginLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter, "0");
    p.drawText(QRectF(a.left(), a.bottom() + 2, a.width(), 16), Qt::AlignLeft, "-30 s");
    p.drawText(QRectF(a.left(), a.bottom() + 2, a.width(), 16), Qt::AlignRight, "now");

    // The threshold line.
    QPen dashed(QColor(0xff, 0xd0, 0x40));
    dashed.setStyle(Qt::DashLine);
    p.setPen(dashed);
    p.drawLine(QPointF(a.left(), y(threshold_)), QPointF(a.right(), y(threshold_)));
    p.drawText(QRectF(a.left() + 4, y(threshold_) - 16, 200, 14), Qt::AlignLeft,
               QStringLiteral("threshold %1").arg(threshold_));

    // Newest points at the right: point k of count_ is interval count_-1-k before now.
    QPainterPath path;
    for (int k = 0; k < count_; ++k) {
        // When there are fewer points than slots, they are shifted right: the last point (k =
        // count_ - 1) lands in slot kTracePoints - 1, on the right edge.
        const QPointF pt(x(monitor::kTracePoints - count_ + k), y(levels_[k]));
        if (k == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    p.setPen(QPen(color_, 1.6));
    p.drawPath(path);
}

SpectrumView::SpectrumView(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setMinimumSize(300, 120);
}

void SpectrumView::setSpectrum(const float* dbfs) {
    // Reads exactly kBins values; from now on the curve is drawn.
    std::copy(dbfs, dbfs + monitor::CarrierSpectrum::kBins, dbfs_.begin());
    empty_ = false;
    update();
}

void SpectrumView::paintEvent(QPaintEvent*) {
    using monitor::CarrierSpectrum;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF a = plotArea(*this);
    frame(p, a);
    // 0 dBFS is at the top and -120 at the bottom, so -60 lies halfway; lower values sit on the
    // bottom edge.
    constexpr double kTop = 0.0, kBottom = -120.0;
    auto x = [&](double hz) {
        return a.left() + (hz - CarrierSpectrum::kLowHz) /
                              (CarrierSpectrum::kHighHz - CarrierSpectrum::kLowHz) * a.width();
    };
    auto y = [&](double db) {
        return a.top() + std::clamp((kTop - db) / (kTop - kBottom), 0.0, 1.0) * a.height();
    };

    // The carrier band, 20-45 kHz, and the rest frequency.
    p.fillRect(QRectF(QPointF(x(20000), a.top() + 1), QPointF(x(45000), a.bottom() - 1)),
               QColor(0x24, 0x2c, 0x38));
    QPen rest(QColor(0xff, 0xd0, 0x40));
    rest.setStyle(Qt::DashLine);
    p.setPen(rest);
    p.drawLine(QPointF(x(30000), a.top()), QPointF(x(30000), a.bottom()));

    p.setPen(palette().color(QPalette::WindowText));
    for (double db : {0.0, -40.0, -80.0, -120.0})
        p.drawText(QRectF(0, y(db) - 7, kMarginLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(db, 'f', 0));
    for (int khz : {15, 20, 30, 40, 48})
        p.drawText(QRectF(x(khz * 1000.0) - 30, a.bottom() + 2, 60, 16), Qt::AlignHCenter,
                   khz == 30 ? QStringLiteral("30 kHz") : QString::number(khz));
    // Before the first spectrum arrives, only the band, the 30 kHz line and the axes are drawn.
    if (empty_) return;

    QPainterPath path;
    for (int k = 0; k < CarrierSpectrum::kBins; ++k) {
        const QPointF pt(x(CarrierSpectrum::binHz(k)), y(dbfs_[k]));
        if (k == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    p.setPen(QPen(color_, 1.0));
    p.drawPath(path);
}

BalanceView::BalanceView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 18);
}

void BalanceView::setBalance(double leftOverRightDb, bool known) {
    db_ = leftOverRightDb;
    known_ = known;
    update();
}

void BalanceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF a(1, 1, width() - 2, height() - 2);
    frame(p, a);
    const double middle = a.center().x();
    p.setPen(QColor(0x90, 0x96, 0xa0));
    p.drawLine(QPointF(middle, a.top()), QPointF(middle, a.bottom()));
    if (!known_) return;
    // Left louder: the bar grows to the left.
    const double t = std::clamp(db_ / 6.0, -1.0, 1.0);
    // +3 dB gives t = 0.5, so the bar ends a quarter of the width left of the middle; beyond 6 dB
    // either way it stops at the edge.
    const double end = middle - t * a.width() / 2.0;
    // Within 1 dB the bar is green, within 3 dB amber, and red otherwise.
    const QColor color = std::abs(db_) <= 1.0   ? QColor(0x50, 0xc0, 0x70)
                         : std::abs(db_) <= 3.0 ? QColor(0xe0, 0xb0, 0x40)
                                                : QColor(0xe0, 0x50, 0x40);
    // min and max order the corners, so the bar is drawn the same way on either side of the
    // middle.
    p.fillRect(
        QRectF(QPointF(std::min(middle, end), a.top() + 3), QPointF(std::max(middle, end), a.bottom() - 3)),
        color);
}

}  // namespace quadmira::ui
