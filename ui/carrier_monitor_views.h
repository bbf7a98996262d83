#pragma once
// The monitor's drawings: a level trace with its threshold line, a spectrum with the carrier band and
// 30 kHz marked, and a balance bar. Each paints the values it was last given.
#include <QWidget>
#include <array>

#include "monitor/carrier_analysis.h"
#include "monitor/carrier_spectrum.h"

namespace quadmira::ui {

class LevelTraceView : public QWidget {
  public:
    explicit LevelTraceView(QColor color, QWidget* parent = nullptr);
    void setTrace(const float* levels, int count, int threshold);
    QSize sizeHint() const override { return {420, 150}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
    std::array<float, monitor::kTracePoints> levels_{};
    int count_ = 0;
    int threshold_ = 0;
};

class SpectrumView : public QWidget {
  public:
    explicit SpectrumView(QColor color, QWidget* parent = nullptr);
    void setSpectrum(const float* dbfs);
    QSize sizeHint() const override { return {420, 150}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
    std::array<float, monitor::CarrierSpectrum::kBins> dbfs_{};
    bool empty_ = true;
};

// Left over right in dB, drawn as a bar from the middle, +-6 dB full width.
class BalanceView : public QWidget {
  public:
    explicit BalanceView(QWidget* parent = nullptr);
    void setBalance(double leftOverRightDb, bool known);
    QSize sizeHint() const override { return {300, 22}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double db_ = 0.0;
    bool known_ = false;
};

}  // namespace quadmira::ui
