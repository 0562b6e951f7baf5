// Answers the modal dialogs and message boxes of a window test: each step runs once on the
// next modal window that shows, in order. A step must close the window it is given.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace isp::testing {

class ModalScript {
 public:
  using Step = std::function<void(QWidget*)>;

  ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  void Then(Step step) { steps_.push_back(std::move(step)); }
  bool Done() const { return steps_.empty(); }
  int Shown() const { return shown_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || steps_.empty()) return;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    ++shown_;
    step(modal);
  }

  QTimer timer_;
  std::deque<Step> steps_;
  int shown_ = 0;
};

}  // namespace isp::testing
