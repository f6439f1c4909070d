// Inlining the subroutine calls of Type 2 charstrings.
#include "pdf/render/fontfile/CffSubrs.h"

#include <cmath>
#include <cstdint>

#include "pdf/core/runtime/PdfError.h"

namespace pdf::cff {
namespace {

// Flattens one Type 2 charstring in a single pass: tokens are copied to one output string, and
// each subroutine call recurses into the body at the point of the call. Only the depth of the
// operand stack is tracked, plus the value and output position of the latest literal, which is
// what a call needs to find its subroutine. The first stack-clearing operator settles whether the
// leading operand was the width, and the width is rewritten after the whole glyph has been read,
// when its place in the output is known. All failures raise error 142.
constexpr const char* kContext = "FlattenCharString";
constexpr int kMaxDepth = 10;
constexpr size_t kMaxOutput = 65536;
constexpr int64_t kMaxTokens = int64_t{1} << 20;

[[noreturn]] void Fail() {
  RaisePDFError(142, kContext);
}

// The shortest Type 2 encoding of a number: an integer operand when it is one, else 16.16.
std::string EncodeNumber(double v) {
  std::string out;
  // Both 16-bit bounds matter: an integer outside them has no short form and fails the range test
  // further down.
  if (v == std::floor(v) && v >= -32768 && v <= 32767) {
    const int i = static_cast<int>(v);
    if (i >= -107 && i <= 107) {
      out.push_back(static_cast<char>(i + 139));
    } else if (i >= 108 && i <= 1131) {
      // 500 gives w = 392, so the bytes are 248 and 136, which Number reads back as 1 * 256 + 136
      // + 108.
      const int w = i - 108;
      out.push_back(static_cast<char>((w >> 8) + 247));
      out.push_back(static_cast<char>(w & 0xFF));
    } else if (i >= -1131 && i <= -108) {
      // The same split on the negated value: -500 gives 252 and 136.
      const int w = -i - 108;
      out.push_back(static_cast<char>((w >> 8) + 251));
      out.push_back(static_cast<char>(w & 0xFF));
    } else {
      out.push_back(28);
      out.push_back(static_cast<char>((i >> 8) & 0xFF));
      out.push_back(static_cast<char>(i & 0xFF));
    }
    return out;
  }
  // Written as a negated test so that a NaN fails too.
  if (!(v >= -32768 && v < 32768))
    Fail();
  // 500.5 becomes 32800768, or 0x01F48000, written high byte first after the 255 marker.
  const auto f = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)));
  out.push_back(static_cast<char>(255));
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<char>((f >> s) & 0xFF));
  return out;
}

// Stack effect of the arithmetic operators (12 x): operands taken and results left; -1 for
// those whose effect depends on the operands (index, roll).
void ArithmeticEffect(int op, int* take, int* give) {
  switch (op) {
    case 3:
    case 4:
    case 10:
    case 11:
    case 12:
    case 15:
    case 24:
      *take = 2, *give = 1;
      return;
    case 5:
    case 9:
    case 14:
    case 21:
    case 26:
      *take = 1, *give = 1;
      return;
    case 18:
      *take = 1, *give = 0;
      return;
    case 20:
      *take = 2, *give = 0;
      return;
    case 22:
      *take = 4, *give = 1;
      return;
    case 23:
      *take = 0, *give = 1;
      return;
    case 27:
      *take = 1, *give = 2;
      return;
    case 28:
      *take = 2, *give = 2;
      return;
    case 29:
    case 30:
      *take = -1, *give = -1;
      return;
    default:
      Fail();
  }
}

// Holds the state of one glyph and never resets it, so each charstring needs a new instance. The
// context is kept by reference and must outlive the call to Flatten.
class TFlattener {
 public:
  explicit TFlattener(const SGlyphContext& context) : context_(context) {}

  std::string Flatten(const std::string& charstring) {
    const auto* p = reinterpret_cast<const uint8_t*>(charstring.data());
    Run(p, p + charstring.size(), 0);
    if (!ended_)
      out_.push_back(14);  // a glyph that runs off its end ends there
    // If arithmetic ran before the width was settled, the leading literal may not be the width
    // operand, so the output is left as it stands.
    if (!width_known_ || stack_unknown_before_width_)
      return out_;
    if (width_at_ != std::string::npos) {
      // A written width is a difference from the nominal width: nominal 500 and literal -20 become
      // the absolute 480.
      out_.replace(width_at_, width_length_, EncodeNumber(context_.nominal_width + width_));
    } else if (context_.default_width != 0) {
      // The default width goes in front of everything, where it is the first operand of the first
      // stack-clearing operator.
      out_.insert(0, EncodeNumber(context_.default_width));
    }
    if (out_.size() > kMaxOutput)
      Fail();
    return out_;
  }

 private:
  void Run(const uint8_t* p, const uint8_t* end, int depth) {
    // Testing ended_ here lets an endchar inside a subroutine stop every caller as well.
    while (p < end && !ended_) {
      if (++tokens_ > kMaxTokens)
        Fail();
      // The count drops before the test, so a budget of N lets N tokens through. It belongs to the
      // caller and carries over to the next glyph.
      if (context_.budget != nullptr && --*context_.budget < 0)
        Fail();
      const uint8_t b0 = *p;
      if (b0 == 28 || b0 >= 32) {
        Number(&p, end);
        continue;
      }
      ++p;
      const SLastNumber last = last_number_;
      // Any operator ends the literal's validity, so a call accepts only a number that is still
      // the last thing written to the output.
      last_number_.has = false;
      switch (b0) {
        case 10:
        case 29: {
          if (!last.has || stack_ < 1)
            Fail();
          const SCFFIndex* subrs = b0 == 10 ? context_.local_subrs : context_.global_subrs;
          if (subrs == nullptr || depth >= kMaxDepth)
            Fail();
          // With 3 subroutines the bias is 107, so the literal -107 picks entry 0 and -105 picks
          // entry 2.
          const double n = last.value + SubrBias(subrs->count);
          if (!(n >= 0 && n < subrs->count) || n != std::floor(n))
            Fail();
          // The subroutine number leaves the output with the stack.
          out_.erase(last.at);
          // The call number was itself the width candidate. Its bytes are gone, and the next
          // number pushed on the empty stack becomes the candidate.
          if (width_at_ == last.at)
            width_at_ = std::string::npos;
          Pop(1);
          const std::string& body = subrs->objects[static_cast<size_t>(n)];
          const auto* b = reinterpret_cast<const uint8_t*>(body.data());
          Run(b, b + body.size(), depth + 1);
          continue;
        }
        case 11:  // return
          if (depth == 0)
            Fail();
          return;
        case 14:  // endchar
          // endchar takes no operands or four, so a count of 1 or 5 means the width came first.
          Clearing(stack_ == 1 || stack_ == 5);
          Emit(b0);
          ended_ = true;
          return;
        case 1:
        case 3:
        case 18:
        case 23:  // hstem vstem hstemhm vstemhm
          StemHints(b0);
          break;
        case 19:
        case 20: {  // hintmask cntrmask: operands before them are vstem hints
          StemHints(b0);
          // One mask bit per stem, rounded up to bytes: 9 stems need 2. The bytes are copied raw,
          // since reading them as tokens would lose the place in the charstring.
          const size_t n = static_cast<size_t>((stems_ + 7) / 8);
          if (static_cast<size_t>(end - p) < n)
            Fail();
          out_.append(reinterpret_cast<const char*>(p), n);
          p += n;
          break;
        }
        case 21:  // rmoveto
          Clearing(stack_ > 2);
          Emit(b0);
          Clear();
          break;
        case 4:
        case 22:  // vmoveto hmoveto
          Clearing(stack_ > 1);
          Emit(b0);
          Clear();
          break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 24:
        case 25:
        case 26:
        case 27:
        case 30:
        case 31:
          // A path operator reached before any move or stem settles that no width was given.
          Clearing(false);
          Emit(b0);
          Clear();
          break;
        case 12: {
          if (p >= end)
            Fail();
          const int op = *p++;
          Emit(12);
          Emit(static_cast<uint8_t>(op));
          if (op >= 34 && op <= 37) {  // the flex operators clear the stack
            Clearing(false);
            Clear();
          } else {
            int take = 0, give = 0;
            ArithmeticEffect(op, &take, &give);
            if (!width_known_)
              stack_unknown_before_width_ = true;
            // After index or roll the depth is unknown until the next clearing operator, and a
            // stem operator met before that fails.
            if (take < 0) {
              stack_unknown_ = true;
            } else {
              Pop(take);
              stack_ += give;
            }
          }
          break;
        }
        default:
          Fail();
      }
    }
  }

  void Number(const uint8_t** cursor, const uint8_t* end) {
    const uint8_t* p = *cursor;
    const uint8_t b0 = *p;
    double v;
    size_t n;
    if (b0 >= 32 && b0 <= 246) {
      v = b0 - 139, n = 1;
    } else if (b0 >= 247 && b0 <= 254) {
      if (end - p < 2)
        Fail();
      // 247 followed by 0 gives 108, and 254 followed by 255 gives -1131.
      v = b0 <= 250 ? (b0 - 247) * 256 + p[1] + 108 : -(b0 - 251) * 256 - p[1] - 108;
      n = 2;
    } else if (b0 == 28) {
      if (end - p < 3)
        Fail();
      // The cast to int16_t restores the sign: 0xFF38 reads as -200.
      v = static_cast<int16_t>(static_cast<uint16_t>((p[1] << 8) | p[2]));
      n = 3;
    } else {
      if (end - p < 5)
        Fail();
      const uint32_t f = (static_cast<uint32_t>(p[1]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
                         (static_cast<uint32_t>(p[3]) << 8) | p[4];
      v = static_cast<int32_t>(f) / 65536.0;
      n = 5;
    }
    // The position is taken before the bytes are appended, so a call can erase exactly this
    // literal.
    last_number_ = {true, out_.size(), v};
    if (stack_ == 0 && !width_known_) {
      width_at_ = out_.size();
      width_length_ = n;
      width_ = v;
    }
    out_.append(reinterpret_cast<const char*>(p), n);
    if (out_.size() > kMaxOutput)
      Fail();
    ++stack_;
    *cursor = p + n;
  }

  // The first stack-clearing operator tells whether the first operand was the width.
  void Clearing(bool has_width) {
    if (width_known_)
      return;
    width_known_ = true;
    // With an unknown depth the operand count proves nothing, so no literal is treated as the
    // width.
    if (!has_width || stack_unknown_)
      width_at_ = std::string::npos;
  }

  void Emit(uint8_t b) {
    out_.push_back(static_cast<char>(b));
    if (out_.size() > kMaxOutput)
      Fail();
  }

  // A stem operator: its operand pairs are hints (an odd count starts with the width).
  void StemHints(uint8_t op) {
    if (stack_unknown_)
      Fail();
    // Five operands are a width and two pairs; the halving below drops the odd one. Both must read
    // the depth before Clear.
    Clearing(stack_ % 2 == 1);
    stems_ += stack_ / 2;
    Emit(op);
    Clear();
  }

  // Stops at zero, so operators taking more than was tracked do not drive the depth negative.
  void Pop(int n) { stack_ = stack_ > n ? stack_ - n : 0; }
  void Clear() {
    stack_ = 0;
    stack_unknown_ = false;
  }

  struct SLastNumber {
    bool has = false;
    size_t at = 0;
    double value = 0;
  };

  const SGlyphContext& context_;
  std::string out_;
  int stack_ = 0;
  int stems_ = 0;
  int64_t tokens_ = 0;
  bool ended_ = false;
  bool stack_unknown_ = false;
  bool stack_unknown_before_width_ = false;
  bool width_known_ = false;
  size_t width_at_ = std::string::npos;
  size_t width_length_ = 0;
  double width_ = 0;
  SLastNumber last_number_;
};

}  // namespace

// The steps lie at 1240 and 33900: 1239 subroutines give 107, 1240 give 1131.
int SubrBias(int count) {
  return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

std::string FlattenCharString(const std::string& charstring, const SGlyphContext& context) {
  return TFlattener(context).Flatten(charstring);
}

}  // namespace pdf::cff
