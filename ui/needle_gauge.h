#pragma once
// A needle meter: a half dial whose needle points left at 0 and right at 100, with the value printed as a
// percentage. Values outside 0..100 are clamped.
#include <QWidget>

namespace quadmira::ui {

class NeedleGauge : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;

    explicit NeedleGauge(QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);

    // Where the needle points, in degrees: 180 = left (0), 0 = right (100).
    double needleAngleDegrees() const;
    QString valueText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int value_ = 0;
};

}  // namespace quadmira::ui
