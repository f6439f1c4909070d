// Type 1 to Type 2 charstring conversion. The outline is followed in absolute coordinates and
// written as deltas against the position already written, each delta rounded to 16.16 fixed
// point, so that fractions from div never accumulate into drift.
#include "pdf/render/fontfile/Type1CharString.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <utility>

#include "pdf/core/runtime/Exception.h"

namespace pdf::cff {
namespace {

// Interprets a Type 1 charstring and emits its outline as Type 2 bytes. Run decodes numbers onto
// stack_ and hands operators to Operator and Escape, which turn relative operands into absolute
// targets for MoveTo, LineTo and CurveTo; these write deltas through Num and Op. A subroutine call
// re-enters Run on the same state, so operands, position and an open flex carry across calls, and
// ended_ stops every nested level at once. hsbw or sbw has to come before the first drawing
// operator, because the width goes out in front of the first operator written.
constexpr int kMaxDepth = 10;
constexpr size_t kMaxStack = 48;
// Bytes interpreted over the whole glyph, subroutine calls included.
constexpr long kMaxWork = 1L << 22;

[[noreturn]] void Fail(const char* what) {
  throw TException(0, what);
}

// Rounds to the nearest 1/65536, the finest step the five-byte number form of Num can hold, so a
// quantized delta in range is written exactly.
double Quantize(double v) {
  return std::round(v * 65536.0) / 65536.0;
}

// Good for one glyph: Convert moves out_ away and the position, width and flex state are not
// reset. subrs_ is only a reference, so the subroutines must outlive the converter.
class TConverter {
 public:
  explicit TConverter(const std::vector<std::optional<std::string>>& subrs) : subrs_(subrs) {}

  SType2Glyph Convert(const std::string& charstring) {
    Run(charstring, 0);
    // A charstring that runs out or returns at the top level without endchar still gets one here.
    if (!ended_)
      EndChar();
    return SType2Glyph{std::move(out_), width_};
  }

 private:
  void Run(const std::string& cs, int depth);
  bool Operator(int op, int depth);
  bool Escape(int op);

  double Pop() {
    if (stack_.empty())
      Fail("type 1 charstring operand missing");
    const double v = stack_.back();
    stack_.pop_back();
    return v;
  }
  void Push(double v) {
    if (stack_.size() >= kMaxStack)
      Fail("type 1 charstring stack overflow");
    stack_.push_back(v);
  }
  // The operator's `n` operands, from the bottom of the stack, which is then cleared.
  std::vector<double> Args(size_t n) {
    // Surplus values below the last `n` are dropped with the clear, not treated as an error.
    if (stack_.size() < n)
      Fail("type 1 charstring operand missing");
    std::vector<double> a(stack_.end() - static_cast<long>(n), stack_.end());
    stack_.clear();
    return a;
  }

  void Num(double v);
  void Op(int op) { out_.push_back(static_cast<char>(op)); }
  // Puts the width before the operands of the first operator written, where Type 2 expects it. It
  // is written as it stands and a zero is left out, so it reads back right only with nominalWidthX
  // and defaultWidthX at 0, the CFF defaults.
  void StartOp() {
    if (width_written_)
      return;
    width_written_ = true;
    if (width_ != 0)
      Num(width_);
  }
  // Advances `written` by the rounded delta, not to the target, so the next delta takes up the
  // error. For targets 1/3 and 2/3 from 0 the deltas are 21845/65536 and 21846/65536, and the sum
  // stays within half a step of 2/3.
  double Delta(double target, double* written) {
    const double d = Quantize(target - *written);
    *written += d;
    return d;
  }
  void MoveTo(double nx, double ny);
  void LineTo(double nx, double ny);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  // Type 2 needs a moveto before each subpath, while Type 1 may draw on straight after closepath;
  // the missing move then goes to the current point.
  void OpenPath() {
    if (need_move_)
      MoveTo(x_, y_);
  }
  void EndChar() {
    StartOp();
    Op(14);
    ended_ = true;
  }

  const std::vector<std::optional<std::string>>& subrs_;
  std::vector<double> stack_;
  std::deque<double> results_;  // what othersubrs leave for pop
  std::string out_;
  double x_ = 0, y_ = 0;    // current point
  double wx_ = 0, wy_ = 0;  // point the written deltas reach
  double sbx_ = 0;
  double width_ = 0;
  bool width_written_ = false;
  // Starts true, so a glyph that draws without any move gets one first.
  bool need_move_ = true;
  bool flex_ = false;
  std::vector<std::pair<double, double>> flex_points_;
  bool ended_ = false;
  long work_ = 0;
};

// Picks the shortest Type 2 form for whole numbers: 100 is the byte 239, 1000 is 250 124, -1000 is
// 254 124, and 2000 takes 28 and two bytes. Fractions take 255 and four bytes of 16.16.
void TConverter::Num(double v) {
  if (v == std::floor(v) && v >= -32768 && v <= 32767) {
    const int i = static_cast<int>(v);
    if (i >= -107 && i <= 107) {
      out_.push_back(static_cast<char>(i + 139));
    } else if (i >= 108 && i <= 1131) {
      out_.push_back(static_cast<char>((i - 108) / 256 + 247));
      out_.push_back(static_cast<char>((i - 108) % 256));
    } else if (i >= -1131 && i <= -108) {
      out_.push_back(static_cast<char>((-i - 108) / 256 + 251));
      out_.push_back(static_cast<char>((-i - 108) % 256));
    } else {
      out_.push_back(28);
      out_.push_back(static_cast<char>((i >> 8) & 0xFF));
      out_.push_back(static_cast<char>(i & 0xFF));
    }
    return;
  }
  // Written as a negated test so that NaN fails too; whole numbers outside 16 bits also end up
  // here.
  if (!(v > -32768 && v < 32768))
    Fail("type 1 charstring coordinate out of range");
  // The unsigned value makes the shifts well defined for negatives: -0.5 becomes -32768 and is
  // written as 255 255 255 128 0.
  const auto fixed = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)));
  out_.push_back(static_cast<char>(255));
  for (int shift = 24; shift >= 0; shift -= 8)
    out_.push_back(static_cast<char>((fixed >> shift) & 0xFF));
}

void TConverter::MoveTo(double nx, double ny) {
  // The current point moves even inside flex, since each flex move is relative to the one before
  // it.
  x_ = nx;
  y_ = ny;
  if (flex_) {
    // Inside flex a move only records a control point.
    if (flex_points_.size() >= 7)
      Fail("type 1 flex with more than seven points");
    flex_points_.emplace_back(nx, ny);
    return;
  }
  StartOp();
  Num(Delta(nx, &wx_));
  Num(Delta(ny, &wy_));
  Op(21);
  need_move_ = false;
}

void TConverter::LineTo(double nx, double ny) {
  OpenPath();
  StartOp();
  Num(Delta(nx, &wx_));
  Num(Delta(ny, &wy_));
  Op(5);
  x_ = nx;
  y_ = ny;
}

void TConverter::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  OpenPath();
  StartOp();
  Num(Delta(x1, &wx_));
  Num(Delta(y1, &wy_));
  Num(Delta(x2, &wx_));
  Num(Delta(y2, &wy_));
  Num(Delta(x3, &wx_));
  Num(Delta(y3, &wy_));
  Op(8);
  x_ = x3;
  y_ = y3;
}

void TConverter::Run(const std::string& cs, int depth) {
  if (depth > kMaxDepth)
    Fail("type 1 subroutines nested too deeply");
  const auto* p = reinterpret_cast<const uint8_t*>(cs.data());
  const uint8_t* end = p + cs.size();
  // The whole length is charged on entry. The depth limit alone would not bound the time:
  // subroutines that each call the next 100 times multiply the work by 100 per level.
  work_ += static_cast<long>(cs.size());
  if (work_ > kMaxWork)
    Fail("type 1 charstring does too much work");
  while (p < end && !ended_) {
    const int v = *p++;
    if (v >= 32) {
      if (v <= 246) {
        Push(v - 139);
      } else if (v <= 254) {
        if (p >= end)
          Fail("type 1 charstring number cut short");
        const int w = *p++;
        // The two-byte forms reach from 108 (247 0) to 1131 (250 255) and from -108 (251 0) to
        // -1131 (254 255).
        Push(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108);
      } else {
        if (end - p < 4)
          Fail("type 1 charstring number cut short");
        const auto u = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                       static_cast<uint32_t>(p[2]) << 8 | p[3];
        p += 4;
        // Unlike in Type 2, 255 introduces a 32-bit integer here, not 16.16. Values too large for
        // Num may stand on the stack as long as a div brings them into range.
        Push(static_cast<int32_t>(u));
      }
      continue;
    }
    if (v == 12) {
      if (p >= end)
        Fail("type 1 charstring escape cut short");
      if (!Escape(*p++))
        return;
      continue;
    }
    if (!Operator(v, depth))
      return;
  }
}

// Returns false when the current charstring returns.
bool TConverter::Operator(int op, int depth) {
  switch (op) {
    case 1:  // hstem
    case 3:  // vstem
      // No stem is written, so the width is not due yet and StartOp is left for the first real
      // operator.
      stack_.clear();
      return true;
    case 4: {  // vmoveto
      const auto a = Args(1);
      MoveTo(x_, y_ + a[0]);
      return true;
    }
    case 5: {  // rlineto
      const auto a = Args(2);
      LineTo(x_ + a[0], y_ + a[1]);
      return true;
    }
    case 6: {  // hlineto
      const auto a = Args(1);
      LineTo(x_ + a[0], y_);
      return true;
    }
    case 7: {  // vlineto
      const auto a = Args(1);
      LineTo(x_, y_ + a[0]);
      return true;
    }
    case 8: {  // rrcurveto
      const auto a = Args(6);
      const double x1 = x_ + a[0], y1 = y_ + a[1];
      const double x2 = x1 + a[2], y2 = y1 + a[3];
      CurveTo(x1, y1, x2, y2, x2 + a[4], y2 + a[5]);
      return true;
    }
    case 9:  // closepath: a Type 2 path closes at the next moveto
      // The current point stays where it is; only the next drawing operator needs a fresh moveto.
      stack_.clear();
      need_move_ = true;
      return true;
    case 10: {  // callsubr
      const double n = Pop();
      if (!(n >= 0 && n < static_cast<double>(subrs_.size())) ||
          !subrs_[static_cast<size_t>(n)].has_value())
        Fail("type 1 charstring calls a missing subroutine");
      // The callee works on the same stack and may end the glyph. True is still right then,
      // because the loop in Run tests ended_.
      Run(*subrs_[static_cast<size_t>(n)], depth + 1);
      return true;
    }
    case 11:  // return
      return false;
    case 13: {  // hsbw
      const auto a = Args(2);
      // Only the current point moves to the side bearing; the written point stays at 0, so the
      // first delta includes the bearing. After `50 600 hsbw`, `10 hmoveto` comes out as 600 60 0
      // rmoveto, with the width in front.
      sbx_ = a[0];
      x_ = a[0];
      y_ = 0;
      width_ = a[1];
      return true;
    }
    case 14:  // endchar
      stack_.clear();
      EndChar();
      return false;
    case 21: {  // rmoveto
      const auto a = Args(2);
      MoveTo(x_ + a[0], y_ + a[1]);
      return true;
    }
    case 22: {  // hmoveto
      const auto a = Args(1);
      MoveTo(x_ + a[0], y_);
      return true;
    }
    case 30: {  // vhcurveto
      const auto a = Args(4);
      const double x1 = x_, y1 = y_ + a[0];
      const double x2 = x1 + a[1], y2 = y1 + a[2];
      CurveTo(x1, y1, x2, y2, x2 + a[3], y2);
      return true;
    }
    case 31: {  // hvcurveto
      const auto a = Args(4);
      const double x1 = x_ + a[0], y1 = y_;
      const double x2 = x1 + a[1], y2 = y1 + a[2];
      CurveTo(x1, y1, x2, y2, x2, y2 + a[3]);
      return true;
    }
    default:
      Fail("type 1 charstring has an unknown operator");
  }
}

bool TConverter::Escape(int op) {
  switch (op) {
    case 0:  // dotsection
    case 1:  // vstem3
    case 2:  // hstem3
      stack_.clear();
      return true;
    case 6: {  // seac: the accent's offset counts from the composite's own side bearing
      const auto a = Args(5);
      stack_.clear();
      StartOp();
      // The operands are asb adx ady bchar achar. With a side bearing of 50, adx 200 and asb 30
      // the accent is shifted by 220. Both characters stay references by code, so the finished
      // font must contain their glyphs.
      Num(Quantize(a[1] + sbx_ - a[0]));
      Num(a[2]);
      Num(a[3]);
      Num(a[4]);
      Op(14);
      ended_ = true;
      return false;
    }
    case 7: {  // sbw
      const auto a = Args(4);
      sbx_ = a[0];
      x_ = a[0];
      y_ = a[1];
      // The fourth operand, the vertical advance, is dropped.
      width_ = a[2];
      return true;
    }
    case 12: {  // div
      const double b = Pop();
      const double a = Pop();
      if (b == 0)
        Fail("type 1 charstring divides by zero");
      Push(a / b);
      return true;
    }
    case 16: {  // callothersubr
      // The number of the othersubr is on top, its operand count below it, then the operands
      // themselves.
      const double which = Pop();
      const double n = Pop();
      if (!(n >= 0 && n <= static_cast<double>(stack_.size())))
        Fail("type 1 othersubr operand missing");
      std::vector<double> args(stack_.end() - static_cast<long>(n), stack_.end());
      stack_.resize(stack_.size() - static_cast<size_t>(n));
      results_.clear();
      if (which == 1) {  // flex begins
        flex_ = true;
        flex_points_.clear();
      } else if (which == 2) {  // flex point: the move that follows records it
        // Nothing is stored here: MoveTo has recorded the points while flex_ is set.
        if (!flex_)
          Fail("type 1 flex point outside flex");
      } else if (which == 0) {  // flex ends: the reference point, then two curves
        if (!flex_ || flex_points_.size() != 7 || args.size() != 3)
          Fail("type 1 flex without its seven points");
        // Must be cleared before the curves: a move from OpenPath would otherwise count as an
        // eighth flex point and fail. Point 0 is only the reference the later moves start from, so
        // the curves use points 1 to 6.
        flex_ = false;
        const auto& f = flex_points_;
        CurveTo(f[1].first, f[1].second, f[2].first, f[2].second, f[3].first, f[3].second);
        CurveTo(f[4].first, f[4].second, f[5].first, f[5].second, f[6].first, f[6].second);
        // x comes first, so two pops leave x y on the stack in the order setcurrentpoint takes
        // them.
        results_ = {f[6].first, f[6].second};
      } else {
        // Hint replacement (3) hands back its subroutine number; others hand back their
        // operands, last first.
        results_.assign(args.rbegin(), args.rend());
      }
      return true;
    }
    case 17: {  // pop
      // A pop with nothing left yields 0 instead of failing.
      double v = 0;
      if (!results_.empty()) {
        v = results_.front();
        results_.pop_front();
      }
      Push(v);
      return true;
    }
    case 33: {  // setcurrentpoint
      const auto a = Args(2);
      // The written point is left alone, so any jump made here goes into the next delta.
      x_ = a[0];
      y_ = a[1];
      return true;
    }
    default:
      Fail("type 1 charstring has an unknown operator");
  }
}

}  // namespace

SType2Glyph ConvertType1CharString(const std::string& charstring,
                                   const std::vector<std::optional<std::string>>& subrs) {
  TConverter converter(subrs);
  return converter.Convert(charstring);
}

}  // namespace pdf::cff
