#pragma once
// Whether the web view may show the page's tooltip. The page names the
// element under its pointer, but the toolkit draws the tip wherever the real
// pointer rests, and a click or a key that opens a dialog leaves the old tip
// standing over it: only the hit test of the next pointer move would take it
// away. Input that reaches the page without passing the toolkit (automation)
// changes the page's tip while the real pointer sits elsewhere. So a tip is
// shown only after the real pointer moved over the view, and not again
// after a click or a key until it moves once more.

namespace tw {

class TooltipGate {
 public:
  // The real pointer is at (x, y) on the screen. A report at the place of
  // the previous one is no move: some devices repeat it around a click.
  void motion(double x, double y);
  // A button or key press, or the pointer left the view.
  void input();
  bool allows() const { return armed_; }

 private:
  bool armed_ = false;
  bool placed_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace tw
