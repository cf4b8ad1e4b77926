// The debugger's 16 x 16 images, drawn here rather than shipped: the toolbar's eleven (open
// folder, reload arrows, the dotted bar, run, step over, step into, step out, pause, save,
// close, skip errors) and the shared seven (folder, document, function, plus box, minus box,
// the two tree lines).
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "platform/dbgui/DbgUi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dbgui {
namespace {

// Paints the debugger's icons on demand and returns each as raw RGBA bytes. A request goes through
// Pixels, which checks the index, prepares a transparent image and runs the matching switch; its
// cases draw directly or through the shape helpers. Nothing is cached, so each call paints afresh.
// The helpers change the painter's pen and brush without restoring them, so code that draws after
// one sets its own.
const QColor kInk(32, 32, 32);
const QColor kGreen(0, 150, 40);
const QColor kBlue(30, 80, 200);
const QColor kRed(210, 20, 20);
const QColor kFolder(230, 190, 60);
const QColor kPaper(250, 250, 250);

void Folder(QPainter& p, bool open) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kFolder.darker(115));
  p.drawRect(1, 4, 13, 9);
  p.drawRect(1, 3, 5, 1);
  p.setBrush(kFolder);
  if (open) p.drawPolygon(QPolygonF({{1.5, 13.5}, {4.5, 7.5}, {15.5, 7.5}, {12.5, 13.5}}));
}

void Document(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kPaper);
  p.drawPolygon(QPolygonF({{3.5, 1.5}, {10.5, 1.5}, {13.5, 4.5}, {13.5, 14.5}, {3.5, 14.5}}));
  p.setPen(QPen(QColor(120, 120, 120), 1));
  for (int y = 5; y <= 12; y += 2) p.drawLine(5, y, 11, y);
}

// The head is built from the unit vector u along the shaft and its perpendicular n. From (8,1) to
// (8,10), u is (0,1) and n is (-1,0), giving a tip at (8,12.5), past the end point, and back
// corners at (5,8) and (11,8).
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  const QPointF d = to - from;
  // The floor of 1 avoids a division by zero when both points coincide.
  const double length = std::max(1.0, std::hypot(d.x(), d.y()));
  const QPointF u(d.x() / length, d.y() / length), n(-u.y(), u.x());
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(QPolygonF({to + u * 2.5, to - u * 2.0 + n * 3.0, to - u * 2.0 - n * 3.0}));
}

// A one-pixel pen makes the 8 x 8 rectangle cover pixels 3 to 11, so its centre is 7, where the
// strokes cross and the tree lines run.
void Box(QPainter& p, bool plus) {
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.setBrush(Qt::white);
  p.drawRect(3, 3, 8, 8);
  p.setPen(QPen(kInk, 1));
  p.drawLine(5, 7, 9, 7);
  if (plus) p.drawLine(7, 5, 7, 9);
}

void DrawToolbar(QPainter& p, int index) {
  switch (index) {
    case 0: Folder(p, true); break;
    case 1:
      Arrow(p, {3, 10}, {12, 4}, kGreen);
      Arrow(p, {12, 12}, {4, 13}, kGreen);
      break;
    case 2:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(110, 110, 110));
      for (int y = 1; y < 16; y += 2) p.drawRect(7, y, 1, 1);
      break;
    case 3:
      p.setPen(QPen(kInk, 1));
      p.setBrush(kGreen);
      p.drawPolygon(QPolygonF({{4.5, 2.5}, {13.5, 8.0}, {4.5, 13.5}}));
      break;
    case 4:  // over a call: an arc past the line
      p.setPen(QPen(kBlue, 2));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree; the negative span runs clockwise from the
      // left end over the top.
      p.drawArc(QRectF(2, 3, 11, 9), 180 * 16, -180 * 16);
      Arrow(p, {12.5, 8}, {12.5, 11}, kBlue);
      p.setPen(QPen(kInk, 1));
      p.drawLine(2, 14, 13, 14);
      break;
    case 5:  // into a call
      Arrow(p, {8, 1}, {8, 10}, kBlue);
      p.setPen(QPen(kInk, 1));
      p.drawLine(3, 14, 13, 14);
      break;
    case 6:  // out of a call
      Arrow(p, {8, 13}, {8, 4}, kBlue);
      p.setPen(QPen(kInk, 1));
      p.drawLine(3, 1, 13, 1);
      break;
    case 7:
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue);
      p.drawRect(4, 3, 3, 10);
      p.drawRect(9, 3, 3, 10);
      break;
    case 8:
      Document(p);
      p.setPen(QPen(kInk, 1));
      p.setBrush(kBlue);
      p.drawRect(8, 8, 7, 7);
      p.setBrush(Qt::white);
      p.drawRect(10, 8, 3, 2);
      break;
    case 9:
      p.setPen(QPen(kRed, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(4, 4, 12, 12);
      p.drawLine(12, 4, 4, 12);
      break;
    case 10: {
      p.setPen(QPen(kRed, 2));
      p.drawLine(4, 2, 4, 13);
      p.drawLine(4, 2, 11, 2);
      p.drawLine(4, 7, 9, 7);
      p.drawLine(4, 13, 11, 13);
      p.setPen(QPen(kInk, 1.5));
      p.drawLine(9, 9, 15, 15);
      p.drawLine(15, 9, 9, 15);
      break;
    }
    default: break;
  }
}

void DrawShared(QPainter& p, int index) {
  switch (index) {
    case kImageFolder: Folder(p, false); break;
    case kImageDocument: Document(p); break;
    case kImageFunction: {
      // Unlike the plain shapes, text needs the Qt application object to exist.
      QFont font(QStringLiteral("Courier"), 7);
      font.setBold(true);
      p.setFont(font);
      p.setPen(kBlue);
      p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("{F}"));
      break;
    }
    case kImagePlus: Box(p, true); break;
    case kImageMinus: Box(p, false); break;
    case kImageBranch:
    case kImageLastChild:
      p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
      // A branch runs the full height so that stacked rows join; the last child's line stops at
      // the middle, where the horizontal one leaves.
      p.drawLine(7, 0, 7, index == kImageBranch ? 15 : 7);
      p.drawLine(7, 7, 15, 7);
      break;
    default: break;
  }
}

template <class Draw>
std::vector<uint8_t> Pixels(int index, int count, Draw draw) {
  if (index < 0 || index >= count) return {};
  // This format keeps the bytes in R, G, B, A order on any machine, with alpha not premultiplied.
  QImage image(kImageSize, kImageSize, QImage::Format_RGBA8888);
  // A new QImage holds uninitialised memory, so the background must be cleared first.
  image.fill(Qt::transparent);
  {
    // Pixel art: whole pixels, no smoothing.
    QPainter p(&image);
    draw(p, index);
  }
  std::vector<uint8_t> out(static_cast<size_t>(kImageSize) * kImageSize * 4);
  // Copied by row, so the result stays packed whatever the image's stride: row y starts at byte y
  // * 64, 1024 bytes in all.
  for (int y = 0; y < kImageSize; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * kImageSize * 4, image.constScanLine(y), kImageSize * 4);
  return out;
}

}  // namespace

// An index below the count but without a case in DrawToolbar would give a fully transparent image,
// not an empty vector, so the two must grow together.
std::vector<uint8_t> ToolbarImagePixels(int index) { return Pixels(index, kToolbarImageCount, DrawToolbar); }
std::vector<uint8_t> SharedImagePixels(int index) { return Pixels(index, kSharedImageCount, DrawShared); }

}  // namespace dbgui
