// The status panel and the image button on a screen of their own (offscreen): pixels of the
// shading and the outcome colours, the title, and the icons found without regard to case.
#include "components/status_panel.h"

#include <QtTest>

#include "components/image_button.h"

namespace isp::components {

class StatusPanelTest : public QObject {
  Q_OBJECT

 private:
  // A panel of the main window's size on the classic grey face with black text.
  struct Panel {
    StatusGrid grid{"ISP"};
    TAMStatus status{grid};
    Panel() {
      status.resize(640, 208);
      QPalette grey = status.palette();
      grey.setColor(QPalette::Button, QColor(192, 192, 192));
      grey.setColor(QPalette::ButtonText, QColor(0, 0, 0));
      status.setPalette(grey);
      status.AMinit();
      status.CanvasFont().setPointSize(10);
      const QSize cells = status.Cells();
      grid.Clear(cells.width(), cells.height());
      status.Erase();
    }
    // What the window's owner of the grid does: change it, then have the panel draw it.
    void Add(std::string_view text) {
      grid.Add(text);
      status.DrawLines();
    }
    void Status(std::string_view text, std::uint8_t attribute) {
      if (grid.Status(text, 4, attribute)) status.DrawRow(grid.LineCount());
    }
    void Progress(std::int32_t position) {
      if (const auto percent = grid.Progress(position, 100, 1))
        status.DrawProgress(grid.LineCount(), *percent);
    }
    QString Title() const { return QString::fromStdString(grid.Title()); }
    QRgb At(int x, int y) const { return status.Image().pixel(x, y) & 0xFFFFFF; }
    // Pixel rows of the current line at x, top to bottom.
    std::vector<QRgb> Column(int x) const {
      std::vector<QRgb> out;
      const int y0 = (status.Grid().LineCount() - 1) * status.CharHeight();
      for (int k = 0; k < status.CharHeight(); ++k) out.push_back(At(x, y0 + k));
      return out;
    }
  };

  static constexpr QRgb kFace = 0xC0C0C0;
  static constexpr QRgb kShaded = 0x808080;  // face AND (7 * face + text) / 8 = C0 & A8

 private slots:
  void gridFollowsTheFontCell() {
    Panel p;
    // Courier New, or the metric-compatible Liberation Mono where it is not installed.
    const QString family = QFontInfo(p.status.CanvasFont()).family();
    QVERIFY2(family == "Courier New" || family == "Liberation Mono", qPrintable(family));
    QVERIFY(p.status.CharWidth() > 0);
    QCOMPARE(p.status.Grid().Columns(), 640 / p.status.CharWidth());
    QCOMPARE(p.status.Grid().Rows(), 208 / p.status.CharHeight());
  }

  void shadingCoversTheInnerRowsOfTheUnfinishedPart() {
    Panel p;
    p.Add("Verifying");
    const int blankX = 40 * p.status.CharWidth() + 2;  // a space in the middle of the line
    std::vector<QRgb> expected(p.status.CharHeight(), kShaded);
    expected.front() = kFace;
    expected.back() = kFace;

    p.Progress(0);
    QCOMPARE(p.Column(blankX), expected);
    QCOMPARE(p.Column(639), expected);
    QCOMPARE(p.Title(),
             QStringLiteral("ISP - 0% - Verifying") + QString(p.status.Grid().Columns() - 11, ' '));

    // Half way: the left half is clear again, the right half still shaded.
    p.Progress(50);
    QCOMPARE(p.Column(100), std::vector<QRgb>(p.status.CharHeight(), kFace));
    QCOMPARE(p.Column(400), expected);

    p.Progress(100);
    QCOMPARE(p.Column(blankX), std::vector<QRgb>(p.status.CharHeight(), kFace));
    QCOMPARE(p.Column(70 * p.status.CharWidth() + 2),
             std::vector<QRgb>(p.status.CharHeight(), kFace));
  }

  void outcomesAreDrawnInTheirColours() {
    Panel p;
    p.Add("Erasing");
    p.Status("error", 9);
    p.Add("Program version in hardware: 1.05");
    QCOMPARE(p.Title(), QStringLiteral("ISP - Program version in hardware"));
    p.Status("program successfully updated", 10);
    QCOMPARE(p.Title(), QStringLiteral("ISP"));

    const auto colours = [&](int row, int firstColumn) {
      QSet<QRgb> seen;
      const int w = p.status.CharWidth(), h = p.status.CharHeight();
      for (int y = (row - 1) * h; y < row * h; ++y)
        for (int x = (firstColumn - 1) * w; x < 640; ++x) seen.insert(p.At(x, y));
      return seen;
    };
    const int columns = p.status.Grid().Columns();
    QVERIFY(colours(1, columns - 4).contains(0xFF0000));
    QVERIFY(!colours(1, columns - 4).contains(0x000000));
    QVERIFY(colours(2, columns - 27).contains(0x00FF00));
    // The stage text stays in the button text colour.
    QVERIFY(colours(2, 1).contains(0x000000));
  }

  void iconsAreFoundWithoutRegardToCase() {
    for (const char* name : {"IA_prog", "ia_PROG", "II_open", "iI_StOp", "IA_OPEN", "ii_prog"}) {
      const auto icon = LoadIcon(name);
      QVERIFY2(icon.has_value(), name);
      QCOMPARE(icon->size(), QSize(31, 31));
      QVERIFY(icon->hasAlphaChannel());
    }
    QVERIFY(!LoadIcon("IA_nothing").has_value());
  }

  void disabledImageButtonTakesNoClicks() {
    TAMImage button;
    button.resize(31, 31);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    QVERIFY(button.AMenable("ia_stop"));
    const QImage active = button.Picture().toImage();
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QVERIFY(button.AMdisable("II_stop"));
    QVERIFY(!button.isEnabled());
    QVERIFY(button.Picture().toImage() != active);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QVERIFY(button.AMenable("ia_stop"));
    QVERIFY(button.AMenable("IA_STOP"));
    QCOMPARE(button.Picture().toImage(), active);
  }
};

}  // namespace isp::components

QTEST_MAIN(isp::components::StatusPanelTest)
#include "status_panel_test.moc"
