// The five interpolations of the raw developer. Every method first merges marked second
// greens into the green channel and fills a border; the interior passes then read only
// neighbours inside the buffer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"

namespace glib::Libtiff {

namespace {

// Fills in the colours a mosaic sensor did not measure, working in place on a buffer of four
// 16-bit channels per pixel, where the channel named by CfaColor holds the measured sample. The
// bilinear pass is a method of its own and also the starting estimate for VNG. PPG and AHD build
// green first and derive red and blue from their differences to green; the median method runs AHD
// and then smooths those differences. The filter pattern is passed by value, so merging greens
// changes only a method's own copy. A refused progress step ends the bilinear, VNG and AHD work
// with kUSRA, leaving the buffer as far as it got.
inline uint16_t Clip16(int v) {
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// v limited to the range spanned by a and b.
inline int Limit(int v, int a, int b) {
  // The bounds may come in either order: v = 115 with a = 110 and b = 100 gives 110. PPG and AHD
  // use this to keep an estimated green between its two measured neighbours.
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  return v < lo ? lo : (v > hi ? hi : v);
}

// The VNG terms: y1, x1, y2, x2, weight, gradient mask.
constexpr int kVngTerms[64][6] = {
    {-2, -2, 0, -1, 0, 0x01}, {-2, -2, 0, 0, 1, 0x01},  {-2, -1, -1, 0, 0, 0x01},
    {-2, -1, 0, -1, 0, 0x02}, {-2, -1, 0, 0, 0, 0x03},  {-2, -1, 0, 1, 1, 0x01},
    {-2, 0, 0, -1, 0, 0x06},  {-2, 0, 0, 0, 1, 0x02},   {-2, 0, 0, 1, 0, 0x03},
    {-2, 1, -1, 0, 0, 0x04},  {-2, 1, 0, -1, 1, 0x04},  {-2, 1, 0, 0, 0, 0x06},
    {-2, 1, 0, 1, 0, 0x02},   {-2, 2, 0, 0, 1, 0x04},   {-2, 2, 0, 1, 0, 0x04},
    {-1, -2, -1, 0, 0, -128}, {-1, -2, 0, -1, 0, 0x01}, {-1, -2, 1, -1, 0, 0x01},
    {-1, -2, 1, 0, 1, 0x01},  {-1, -1, -1, 1, 0, -120}, {-1, -1, 1, -2, 0, 0x40},
    {-1, -1, 1, -1, 0, 0x22}, {-1, -1, 1, 0, 0, 0x33},  {-1, -1, 1, 1, 1, 0x11},
    {-1, 0, -1, 2, 0, 0x08},  {-1, 0, 0, -1, 0, 0x44},  {-1, 0, 0, 1, 0, 0x11},
    {-1, 0, 1, -2, 1, 0x40},  {-1, 0, 1, -1, 0, 0x66},  {-1, 0, 1, 0, 1, 0x22},
    {-1, 0, 1, 1, 0, 0x33},   {-1, 0, 1, 2, 1, 0x10},   {-1, 1, 1, -1, 1, 0x44},
    {-1, 1, 1, 0, 0, 0x66},   {-1, 1, 1, 1, 0, 0x22},   {-1, 1, 1, 2, 0, 0x10},
    {-1, 2, 0, 1, 0, 0x04},   {-1, 2, 1, 0, 1, 0x04},   {-1, 2, 1, 1, 0, 0x04},
    {0, -2, 0, 0, 1, -128},   {0, -1, 0, 1, 1, -120},   {0, -1, 1, -2, 0, 0x40},
    {0, -1, 1, 0, 0, 0x11},   {0, -1, 2, -2, 0, 0x40},  {0, -1, 2, -1, 0, 0x20},
    {0, -1, 2, 0, 0, 0x30},   {0, -1, 2, 1, 1, 0x10},   {0, 0, 0, 2, 1, 0x08},
    {0, 0, 2, -2, 1, 0x40},   {0, 0, 2, -1, 0, 0x60},   {0, 0, 2, 0, 1, 0x20},
    {0, 0, 2, 1, 0, 0x30},    {0, 0, 2, 2, 1, 0x10},    {0, 1, 1, 0, 0, 0x44},
    {0, 1, 1, 2, 0, 0x10},    {0, 1, 2, -1, 1, 0x40},   {0, 1, 2, 0, 0, 0x60},
    {0, 1, 2, 1, 0, 0x20},    {0, 1, 2, 2, 0, 0x10},    {1, -2, 1, 0, 0, -128},
    {1, -1, 1, 1, 0, -120},   {1, 0, 1, 2, 0, 0x08},    {1, 0, 2, -1, 0, 0x40},
    {1, 0, 2, 1, 0, 0x10}};
// Row and column steps for directions 0 to 7, clockwise from the upper left. The index is also the
// bit number in a term's gradient mask: 0x88 feeds bit 3, to the right, and bit 7, to the left, so
// these pairs cannot be reordered without the table above.
constexpr int kDirections[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                   {1, 1},   {1, 0},  {1, -1}, {0, -1}};

// Takes the callback first and hands the arguments to ProgressCounter in the order used there. A
// pass that gets false from Step stops and returns kUSRA.
class Progress {
 public:
  Progress(ProgressCallback callback,
           void* user,
           uint32_t row_length,
           uint32_t rows,
           const char* caption)
      : counter_(row_length, rows, callback, user, caption) {}
  bool Step(uint32_t row) { return counter_.Step(row); }

 private:
  ProgressCounter counter_;
};

}  // namespace

// Copies each second green into channel 1 and rewrites the caller's pattern so that those cells
// read as colour 1 from then on. It has to run before the other steps, which look for green in
// channel 1.
ERetcode RawDeveloper::MergeSecondGreen(uint16_t* buffer,
                                        int width,
                                        int height,
                                        uint32_t* filters,
                                        int colors) {
  // The pattern holds two bits per cell. The update after the loops clears a field's high bit
  // wherever its low bit is set, so 3 (11) becomes 1 (01) while 0, 1 and 2 stay. It must follow
  // the loops, which still need to find the 3s.
  if (colors == 3 && *filters != 0) {
    // Only cells marked as colour 3 are second greens; an unmarked pattern has none.
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        if (CfaColor(*filters, row, col) == 3) {
          uint16_t* pix = buffer + (static_cast<size_t>(row) * width + col) * 4;
          pix[1] = pix[3];
        }
      }
    }
    *filters &= ~((*filters & 0x55555555u) << 1);
  }
  return kRCOK;
}

// Gives each missing channel of the frame pixels the mean of that colour's samples in the
// surrounding 3 x 3 window. Only measured channels are read, so pixels already filled do not feed
// later ones. Callers pass the width their interior pass leaves unwritten: 1 for bilinear, 3 for
// PPG and 5 for AHD.
void RawDeveloper::BorderInterpolate(int border,
                                     uint16_t* buffer,
                                     uint32_t filters,
                                     int colors,
                                     int width,
                                     int height) {
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // The jump goes from the left strip to the right one: width 100 and border 5 take col from 5
      // to 95. In an image narrower than two borders it would go backwards and repeat for ever, so
      // col is held at border: width 8 gives 3, raised to 5.
      if (col == border && row >= border && row < height - border) {
        col = width - border;  // skip the interior
        if (col < border) {
          col = border;
        }
        if (col >= width) {
          break;
        }
      }
      // Entries 0 to 3 add up the samples by colour and entries 4 to 7 count them. Cells outside
      // the image are skipped, so a corner pixel averages over four cells at most.
      unsigned sum[8] = {};
      for (int y = row - 1; y <= row + 1; ++y) {
        for (int x = col - 1; x <= col + 1; ++x) {
          if (y >= 0 && y < height && x >= 0 && x < width) {
            const int f = CfaColor(filters, y, x);
            sum[f] += buffer[(static_cast<size_t>(y) * width + x) * 4 + f];
            ++sum[f + 4];
          }
        }
      }
      const int own = CfaColor(filters, row, col);
      uint16_t* pix = buffer + (static_cast<size_t>(row) * width + col) * 4;
      for (int c = 0; c < colors; ++c) {
        if (c != own && sum[c + 4] != 0) {
          pix[c] = static_cast<uint16_t>(sum[c] / sum[c + 4]);
        }
      }
    }
  }
}

// Averages the eight neighbours of each pixel by colour, using a table built once per tile
// position so that the pixel loop needs no pattern lookups. It reads only channels measured at the
// neighbours and writes only channels not measured at the pixel, so the result in place does not
// depend on the order of pixels.
ERetcode RawDeveloper::BilinearPass(uint16_t* buffer,
                                    int width,
                                    int height,
                                    uint32_t filters,
                                    int colors) {
  // Per position of the 16 x 16 tile: eight (offset, shift, colour) entries, then the
  // (colour, 256 / weight) pairs of the missing colours.
  struct Code {
    int entries[8][3];
    int pairs[4][2];
    int pair_count;
  };
  std::vector<Code> codes(256);
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 16; ++col) {
      Code& code = codes[row * 16 + col];
      int weight[4] = {};
      int n = 0;
      for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
          if (y == 0 && x == 0) {
            continue;
          }
          // A direct neighbour gets shift 1 and so weight 2; a diagonal one gets shift 0 and
          // weight 1.
          const int shift = (y == 0) + (x == 0);
          const int color = CfaColor(filters, row + y, col + x);
          // The offset already includes the neighbour's colour channel and depends on width, so
          // the table fits only a buffer of this width.
          code.entries[n][0] = (width * y + x) * 4 + color;
          code.entries[n][1] = shift;
          code.entries[n][2] = color;
          weight[color] += 1 << shift;
          ++n;
        }
      }
      code.pair_count = 0;
      const int own = CfaColor(filters, row, col);
      for (int c = 0; c < colors; ++c) {
        // A colour absent from all eight neighbours has no weight: its channel keeps its
        // value rather than being divided by zero.
        if (c != own && weight[c] != 0) {
          code.pairs[code.pair_count][0] = c;
          // The reciprocal in 1/256 units lets the pixel loop multiply and shift. Four direct
          // greens weigh 8 together and give 32: greens of 100, 100, 120 and 120 sum to 880, and
          // 880 * 32 >> 8 is 110.
          code.pairs[code.pair_count][1] = 256 / weight[c];
          ++code.pair_count;
        }
      }
    }
  }
  Progress progress(progress_, user_data_, static_cast<uint32_t>(width),
                    static_cast<uint32_t>(height), "interpolate...");
  for (int row = 1; row < height - 1; ++row) {
    for (int col = 1; col < width - 1; ++col) {
      uint16_t* pix = buffer + (static_cast<size_t>(row) * width + col) * 4;
      const Code& code = codes[(row & 15) * 16 + (col & 15)];
      int sum[4] = {};
      for (const auto& e : code.entries) {
        sum[e[2]] += pix[e[0]] << e[1];
      }
      for (int i = 0; i < code.pair_count; ++i) {
        const int c = code.pairs[i][0];
        pix[c] = Clip16(static_cast<int>((static_cast<int64_t>(sum[c]) * code.pairs[i][1]) >> 8));
      }
    }
    if (!progress.Step(static_cast<uint32_t>(row))) {
      return kUSRA;
    }
  }
  return kRCOK;
}

ERetcode RawDeveloper::InterpolateBilinear(uint16_t* buffer,
                                           int width,
                                           int height,
                                           uint32_t filters,
                                           int colors) {
  (void)MergeSecondGreen(buffer, width, height, &filters, colors);  // always RCOK
  BorderInterpolate(1, buffer, filters, colors, width, height);
  return BilinearPass(buffer, width, height, filters, colors);
}

ERetcode RawDeveloper::InterpolateVng(uint16_t* buffer,
                                      int width,
                                      int height,
                                      uint32_t filters,
                                      int colors) {
  (void)MergeSecondGreen(buffer, width, height, &filters, colors);  // always RCOK
  BorderInterpolate(1, buffer, filters, colors, width, height);
  // The gradient pass reads every colour at the neighbours, so the full bilinear result has to
  // exist first. It also stays as the final result in the two outer rows and columns.
  ERetcode rc = BilinearPass(buffer, width, height, filters, colors);
  if (!rc.ok()) {
    return rc;
  }
  if (width < 5 || height < 5) {
    return kRCOK;  // no interior for the gradients
  }
  struct Term {
    int off1, off2, weight, grads;
  };
  struct Code {
    std::vector<Term> terms;
    int neighbour[8];
    // Offset of the own-colour sample two steps away, or 0 for none. A real offset is never 0,
    // because two steps always leave the pixel.
    int second[8];
  };
  // Sixteen entries serve a pattern that repeats every eight rows and two columns. The pixel loop
  // finds them with row & 7 and col & 1 in this same layout.
  std::vector<Code> codes(16);
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 2; ++col) {
      Code& code = codes[row * 2 + col];
      for (const auto& t : kVngTerms) {
        const int y1 = t[0], x1 = t[1], y2 = t[2], x2 = t[3];
        const int color = CfaColor(filters, row + y1, col + x1);
        // A gradient must compare samples of one colour, so a term whose ends fall on different
        // filter colours is dropped for this position.
        if (CfaColor(filters, row + y2, col + x2) != color) {
          continue;
        }
        // Thins out diagonal pairs. For green seen from a red or blue pixel, the right and lower
        // neighbours are both green, so diag is 2 and pairs two steps apart on a diagonal are
        // dropped; otherwise pairs one diagonal step apart are.
        const int diag =
            (CfaColor(filters, row, col + 1) == color && CfaColor(filters, row + 1, col) == color)
                ? 2
                : 1;
        if (std::abs(y1 - y2) == diag && std::abs(x1 - x2) == diag) {
          continue;
        }
        code.terms.push_back({(y1 * width + x1) * 4 + color, (y2 * width + x2) * 4 + color, t[4],
                              static_cast<uint8_t>(t[5])});
      }
      const int own = CfaColor(filters, row, col);
      for (int g = 0; g < 8; ++g) {
        const int dy = kDirections[g][0], dx = kDirections[g][1];
        code.neighbour[g] = (dy * width + dx) * 4;
        const int c1 = CfaColor(filters, row + dy, col + dx);
        const int c2 = CfaColor(filters, row + 2 * dy, col + 2 * dx);
        // Set only where the direction crosses another colour first and meets the pixel's own
        // colour at the second step. The factor 8 is two pixels of four channels.
        code.second[g] = (c1 != own && c2 == own) ? (dy * width + dx) * 8 + own : 0;
      }
    }
  }
  // Three output rows; a finished row goes back into the buffer two rows later.
  std::vector<uint16_t> ring;
  try {
    ring.assign(static_cast<size_t>(width) * 4 * 3, 0);
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  uint16_t* rows[3] = {ring.data(), ring.data() + static_cast<size_t>(width) * 4,
                       ring.data() + static_cast<size_t>(width) * 8};
  Progress progress(progress_, user_data_, static_cast<uint32_t>(width),
                    static_cast<uint32_t>(height), "vng interpolate...");
  // Leaves out two columns on each side: the gradient pass does not compute them, and the ring
  // holds only zeros there.
  auto write_back = [&](uint16_t* from, int row) {
    std::memcpy(buffer + (static_cast<size_t>(row) * width + 2) * 4, from + size_t{2} * 4,
                static_cast<size_t>(width - 4) * 4 * sizeof(uint16_t));
  };
  for (int row = 2; row < height - 2; ++row) {
    uint16_t* out = rows[2];
    for (int col = 2; col < width - 2; ++col) {
      uint16_t* pix = buffer + (static_cast<size_t>(row) * width + col) * 4;
      const Code& code = codes[(row & 7) * 2 + (col & 1)];
      int gval[8] = {};
      for (const Term& t : code.terms) {
        // The weight is a shift, so 0 counts the difference once and 1 counts it twice. One term
        // can feed several directions through its mask.
        const int diff = std::abs(pix[t.off1] - pix[t.off2]) << t.weight;
        for (int g = 0; g < 8; ++g) {
          if (t.grads & (1 << g)) {
            gval[g] += diff;
          }
        }
      }
      int gmin = gval[0], gmax = gval[0];
      for (int g = 1; g < 8; ++g) {
        gmin = std::min(gmin, gval[g]);
        gmax = std::max(gmax, gval[g]);
      }
      uint16_t* dst = out + static_cast<size_t>(col) * 4;
      // No change in any direction means a flat patch, so the bilinear values go to the ring as
      // they are.
      if (gmax == 0) {
        std::memcpy(dst, pix, 4 * sizeof(uint16_t));
        continue;
      }
      // Directions up to the smallest gradient plus half the largest take part: 40 and 200 give a
      // threshold of 140. The smallest gradient always passes, so num is at least 1 in the
      // division below.
      const int threshold = gmin + (gmax >> 1);
      const int own = CfaColor(filters, row, col);
      int sum[4] = {};
      int num = 0;
      for (int g = 0; g < 8; ++g) {
        if (gval[g] > threshold) {
          continue;
        }
        for (int c = 0; c < colors; ++c) {
          // For the pixel's own colour, the mean of this sample and the one two steps on stands
          // for the value at the neighbour between them. Otherwise the neighbour's channel is
          // taken directly.
          if (c == own && code.second[g] != 0) {
            sum[c] += (pix[c] + pix[code.second[g]]) >> 1;
          } else {
            sum[c] += pix[code.neighbour[g] + c];
          }
        }
        ++num;
      }
      std::memcpy(dst, pix, 4 * sizeof(uint16_t));
      for (int c = 0; c < colors; ++c) {
        if (c != own) {
          // Adds the mean colour difference of the chosen directions to the measured sample: an
          // own value of 210, sums of 460 and 400 and num 2 give 240.
          dst[c] = Clip16(pix[own] + (sum[c] - sum[own]) / num);
        }
      }
    }
    // Gradients reach two rows up, so a row may be overwritten only after the row two below it is
    // computed. Row 2 is built in rows[2], moves to rows[0] in two rotations and is written back
    // once row 4 is done.
    if (row > 3) {
      write_back(rows[0], row - 2);
    }
    if (!progress.Step(static_cast<uint32_t>(row))) {
      return kUSRA;
    }
    uint16_t* first = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = first;
  }
  // The last two rows, still in the ring.
  if (height - 4 >= 2) {
    if (height - 4 >= 3) {
      write_back(rows[0], height - 4);
    }
    write_back(rows[1], height - 3);
  }
  return kRCOK;
}

// Three passes whose order matters: green at red and blue pixels, then red and blue at green
// pixels, then the opposite colour at red and blue pixels. The last two work on differences to
// green and need it at every pixel they read.
ERetcode RawDeveloper::InterpolatePpg(uint16_t* buffer,
                                      int width,
                                      int height,
                                      uint32_t filters,
                                      int colors) {
  (void)MergeSecondGreen(buffer, width, height, &filters, colors);  // always RCOK
  BorderInterpolate(3, buffer, filters, colors, width, height);
  auto at = [&](int row, int col) { return buffer + (static_cast<size_t>(row) * width + col) * 4; };
  // Green at red and blue pixels.
  for (int row = 3; row < height - 3; ++row) {
    // Red is 0, green 1 and blue 2, so the low bit moves the start past a green pixel. Steps of
    // two then stay on one colour for the whole row.
    for (int col = 3 + (CfaColor(filters, row, 3) & 1); col < width - 3; col += 2) {
      uint16_t* pix = at(row, col);
      const int c = CfaColor(filters, row, col);
      // Line rule: a thin line of greens brighter than all four direct neighbours.
      int s[4] = {pix[4 * 1 + 1], pix[4 * width + 1], pix[-4 * 1 + 1], pix[-4 * width + 1]};
      auto exchange = [&](int a, int b) {
        if (s[a] > s[b]) {
          std::swap(s[a], s[b]);
        }
      };
      exchange(0, 2);
      exchange(1, 3);
      exchange(0, 1);
      exchange(2, 3);
      const int total = s[0] + s[1] + s[2] + s[3];
      const int pairs[4][2] = {{1, width}, {width, -1}, {-1, -width}, {-width, 1}};
      bool done = false;
      for (const auto& p : pairs) {
        const int d = p[0], e = p[1];
        const int offsets[4] = {-2 * d - e, -d, e, d + 2 * e};
        bool all = true;
        for (int o : offsets) {
          if (pix[o * 4 + 1] <= total) {
            all = false;
            break;
          }
        }
        if (all) {
          pix[1] = static_cast<uint16_t>((s[1] + s[2]) / 2);
          done = true;
          break;
        }
      }
      if (done) {
        continue;
      }
      int diff[2], guess[2];
      for (int i = 0, d = 1; i < 2; ++i, d = width) {
        const int d4 = d * 4;
        // Four times the estimate: the mean of both greens plus a correction from how the centre
        // differs from its own colour further out. Greens 100 and 110, centre 90 and outer samples
        // 70 and 70 give 460; 460 >> 2 is 115, which the limit below cuts to 110.
        guess[i] = (pix[-d4 + 1] + pix[c] + pix[d4 + 1]) * 2 - pix[-2 * d4 + c] - pix[2 * d4 + c];
        // Measures the change along this axis. It reads three pixels out, which is why the pass
        // keeps three pixels from each edge.
        diff[i] =
            (std::abs(pix[-2 * d4 + c] - pix[c]) + std::abs(pix[2 * d4 + c] - pix[c]) +
             std::abs(pix[-d4 + 1] - pix[d4 + 1])) *
                3 +
            (std::abs(pix[3 * d4 + 1] - pix[d4 + 1]) + std::abs(pix[-3 * d4 + 1] - pix[-d4 + 1])) *
                2;
      }
      // The axis with less change wins; a tie goes to the row direction.
      const int i = diff[0] > diff[1] ? 1 : 0;
      const int d4 = (i == 0 ? 1 : width) * 4;
      pix[1] = Clip16(Limit(guess[i] >> 2, pix[d4 + 1], pix[-d4 + 1]));
    }
  }
  // Red and blue at green pixels.
  for (int row = 1; row < height - 1; ++row) {
    // Starts at column 2 when that is green and at column 1 otherwise, so the loop visits green
    // pixels.
    for (int col = 1 + (CfaColor(filters, row, 2) & 1); col < width - 1; col += 2) {
      uint16_t* pix = at(row, col);
      int c = CfaColor(filters, row, col + 1);
      // The first round handles the colour to the left and right; the second, with c turned into 2
      // - c, the colour above and below. Neighbours 50 and 60 with greens 90 and 90, around a
      // green of 100, give (110 + 200 - 180) >> 1 = 65.
      for (int i = 0, d = 1; i < 2; ++i, c = 2 - c, d = width) {
        const int d4 = d * 4;
        pix[c] =
            Clip16((pix[-d4 + c] + pix[d4 + c] + 2 * pix[1] - pix[-d4 + 1] - pix[d4 + 1]) >> 1);
      }
    }
  }
  // Blue at red pixels and red at blue ones.
  for (int row = 1; row < height - 1; ++row) {
    for (int col = 1 + (CfaColor(filters, row, 1) & 1); col < width - 1; col += 2) {
      uint16_t* pix = at(row, col);
      const int c = 2 - CfaColor(filters, row, col);
      int diff[2], guess[2];
      // Steps to the lower right and lower left. With their negatives they cover both diagonals,
      // where the wanted colour was measured.
      const int ds[2] = {1 + width, width - 1};
      for (int i = 0; i < 2; ++i) {
        const int d4 = ds[i] * 4;
        diff[i] = std::abs(pix[-d4 + c] - pix[d4 + c]) + std::abs(pix[-d4 + 1] - pix[1]) +
                  std::abs(pix[d4 + 1] - pix[1]);
        guess[i] = pix[-d4 + c] + pix[d4 + c] + 2 * pix[1] - pix[-d4 + 1] - pix[d4 + 1];
      }
      // The diagonal with less change wins. Each guess is twice the value, so a tie adds both and
      // divides by four.
      if (diff[0] != diff[1]) {
        pix[c] = Clip16(guess[diff[0] > diff[1] ? 1 : 0] >> 1);
      } else {
        pix[c] = Clip16((guess[0] + guess[1]) >> 2);
      }
    }
  }
  (void)colors;
  return kRCOK;
}

// Builds two candidates per tile, number 0 with green interpolated along rows and number 1 along
// columns, converts both to Lab and keeps at each pixel the one whose surroundings vary less.
// Results can be written while later tiles still read the buffer, because both candidates carry a
// pixel's measured channel unchanged.
ERetcode RawDeveloper::InterpolateAhd(uint16_t* buffer,
                                      int width,
                                      int height,
                                      uint32_t filters,
                                      int colors,
                                      const float rgb_cam[3][4]) {
  (void)MergeSecondGreen(buffer, width, height, &filters, colors);  // always RCOK
  BorderInterpolate(5, buffer, filters, colors, width, height);
  constexpr int TS = kTile;
  // One block holds three parts. In units of TS * TS bytes the colours take 12, two candidates of
  // three 16-bit values, Lab another 12 and the homogeneity counts 2, so kAhdBytes has to cover
  // 26.
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[kAhdBytes]);
  std::unique_ptr<float[]> cbrt(new (std::nothrow) float[65536]);
  if (!memory || !cbrt) {
    return kOMEM;
  }
  using Rgb = uint16_t[TS][TS][3];
  using Lab = int16_t[TS][TS][3];
  using Homo = uint8_t[TS][TS];
  auto* rgb = reinterpret_cast<Rgb*>(memory.get());
  auto* lab = reinterpret_cast<Lab*>(memory.get() + size_t{12} * TS * TS);
  auto* homo = reinterpret_cast<Homo*>(memory.get() + size_t{24} * TS * TS);

  // Tabulates the Lab curve for every 16-bit input, a cube root above 0.008856 and a straight line
  // below, so that cielab needs no pow per pixel.
  for (int i = 0; i < 65536; ++i) {
    const double r = i / 65535.0;
    cbrt[i] = static_cast<float>(r > 0.008856 ? std::pow(r, 1.0 / 3.0) : 7.787 * r + 16.0 / 116.0);
  }
  static constexpr double kWhite[3] = {0.950456, 1.0, 1.088754};
  float xyz_cam[3][4] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < colors && j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) {
        v += kXyzRgb[i][k] * rgb_cam[k][j];
      }
      // Dividing by the white point here lets cielab use one table for X, Y and Z.
      xyz_cam[i][j] = static_cast<float>(v / kWhite[i]);
    }
  }
  auto cielab = [&](const uint16_t rgb_in[3], int16_t out[3]) {
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
      float v = 0.5f;
      for (int c = 0; c < 3 && c < colors; ++c) {
        v += xyz_cam[i][c] * rgb_in[c];
      }
      xyz[i] = cbrt[Clip16(static_cast<int>(v))];
    }
    // Lab is kept in 1/64 units and still fits 16 bits: the curve runs from 16/116 to 1, so L
    // spans 0 to 6400 and the a value stays within about 27600 either way.
    out[0] = static_cast<int16_t>(64 * (116 * xyz[1] - 16));
    out[1] = static_cast<int16_t>(64 * 500 * (xyz[0] - xyz[1]));
    out[2] = static_cast<int16_t>(64 * 200 * (xyz[1] - xyz[2]));
  };
  auto at = [&](int row, int col) { return buffer + (static_cast<size_t>(row) * width + col) * 4; };
  // A rough tile count that only scales the progress; the tile loops do not depend on it.
  const int tiles = static_cast<int>(static_cast<int64_t>(width) * height / 65536);
  ProgressCounter progress(progress_, user_data_, tiles, 1, "ahd interpolate...");
  uint32_t tile_number = 0;
  // The stages shrink the tile by three pixels on each side, so tiles overlap by six. One tile's
  // last result row is top + TS - 4, and the next tile's first follows directly. Starting at 2
  // puts the first result in row 5, where the filled border ends.
  for (int top = 2; top < height - 5; top += TS - 6) {
    for (int left = 2; left < width - 5; left += TS - 6) {
      // Green in both directions.
      for (int row = top; row < top + TS && row < height - 2; ++row) {
        int col = left + (CfaColor(filters, row, left) & 1);
        const int c = CfaColor(filters, row, col);
        for (; col < left + TS && col < width - 2; col += 2) {
          const uint16_t* pix = at(row, col);
          const int w4 = width * 4;
          int val = ((pix[-4 + 1] + pix[c] + pix[4 + 1]) * 2 - pix[-8 + c] - pix[8 + c]) >> 2;
          rgb[0][row - top][col - left][1] = Clip16(Limit(val, pix[-4 + 1], pix[4 + 1]));
          val =
              ((pix[-w4 + 1] + pix[c] + pix[w4 + 1]) * 2 - pix[-2 * w4 + c] - pix[2 * w4 + c]) >> 2;
          rgb[1][row - top][col - left][1] = Clip16(Limit(val, pix[-w4 + 1], pix[w4 + 1]));
        }
      }
      // Red and blue in each direction, then Lab.
      for (int d = 0; d < 2; ++d) {
        for (int row = top + 1; row < top + TS - 1 && row < height - 3; ++row) {
          for (int col = left + 1; col < left + TS - 1 && col < width - 3; ++col) {
            const uint16_t* pix = at(row, col);
            uint16_t(*rix)[3] = &rgb[d][row - top][col - left];
            const int w4 = width * 4;
            int c = 2 - CfaColor(filters, row, col);
            int val;
            // At a green pixel, c becomes the colour above and below and 2 - c the one to the left
            // and right. At the others the wanted colour lies on the four diagonals: samples
            // summing to 480 over greens summing to 400 add (80 + 1) >> 2 = 20 to the candidate's
            // green.
            if (c == 1) {
              c = CfaColor(filters, row + 1, col);
              val = pix[1] + ((pix[-4 + 2 - c] + pix[4 + 2 - c] - rix[-1][1] - rix[1][1]) >> 1);
              rix[0][2 - c] = Clip16(val);
              val = pix[1] + ((pix[-w4 + c] + pix[w4 + c] - rix[-TS][1] - rix[TS][1]) >> 1);
            } else {
              val = rix[0][1] +
                    ((pix[-w4 - 4 + c] + pix[-w4 + 4 + c] + pix[w4 - 4 + c] + pix[w4 + 4 + c] -
                      rix[-TS - 1][1] - rix[-TS + 1][1] - rix[TS - 1][1] - rix[TS + 1][1] + 1) >>
                     2);
            }
            rix[0][c] = Clip16(val);
            const int own = CfaColor(filters, row, col);
            // Has to come before cielab, which reads all three channels.
            rix[0][own] = pix[own];
            cielab(rix[0], lab[d][row - top][col - left]);
          }
        }
      }
      // Homogeneity maps.
      std::memset(homo, 0, size_t{2} * TS * TS);
      // Left, right, up and down as steps within a tile map. The limits below rely on this order:
      // entries 0 and 1 lie along the row, 2 and 3 along the column.
      const int dir[4] = {-1, 1, -TS, TS};
      for (int row = top + 2; row < top + TS - 2 && row < height - 4; ++row) {
        const int tr = row - top;
        for (int col = left + 2; col < left + TS - 2 && col < width - 4; ++col) {
          const int tc = col - left;
          int ldiff[2][4], abdiff[2][4];
          for (int d = 0; d < 2; ++d) {
            const int16_t(*lix)[3] = &lab[d][tr][tc];
            for (int i = 0; i < 4; ++i) {
              ldiff[d][i] = std::abs(lix[0][0] - lix[dir[i]][0]);
              const int da = lix[0][1] - lix[dir[i]][1];
              const int db = lix[0][2] - lix[dir[i]][2];
              abdiff[d][i] = da * da + db * db;
            }
          }
          // Each candidate is judged along its own axis, and the stricter limit then serves both:
          // changes of 5 and 9 along the row and of 4 and 6 along the column give min(9, 6) = 6.
          const int leps =
              std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
          const int abeps =
              std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
          for (int d = 0; d < 2; ++d) {
            for (int i = 0; i < 4; ++i) {
              // A neighbour counts only if lightness and colour both stay within the limits, so a
              // pixel scores 0 to 4.
              if (ldiff[d][i] <= leps && abdiff[d][i] <= abeps) {
                ++homo[d][tr][tc];
              }
            }
          }
        }
      }
      // The more homogeneous direction wins.
      for (int row = top + 3; row < top + TS - 3 && row < height - 5; ++row) {
        const int tr = row - top;
        for (int col = left + 3; col < left + TS - 3 && col < width - 5; ++col) {
          const int tc = col - left;
          // Sums the scores over a 3 x 3 window, at most 36, so that one noisy pixel does not
          // decide alone.
          int hm[2] = {};
          for (int d = 0; d < 2; ++d) {
            for (int i = tr - 1; i <= tr + 1; ++i) {
              for (int j = tc - 1; j <= tc + 1; ++j) {
                hm[d] += homo[d][i][j];
              }
            }
          }
          uint16_t* pix = at(row, col);
          if (hm[0] != hm[1]) {
            const int d = hm[1] > hm[0] ? 1 : 0;
            for (int c = 0; c < 3; ++c) {
              pix[c] = rgb[d][tr][tc][c];
            }
          } else {
            for (int c = 0; c < 3; ++c) {
              pix[c] = static_cast<uint16_t>((rgb[0][tr][tc][c] + rgb[1][tr][tc][c]) >> 1);
            }
          }
        }
      }
      if (!progress.Step(tile_number++)) {
        return kUSRA;
      }
    }
  }
  return kRCOK;
}

// Returns the pixel's green plus the median of the channel-minus-green differences in its 3 x 3
// window: green 100 and median -12 give 88. There is no bounds check, so the pixel must lie at
// least one row and column inside the image.
uint16_t RawDeveloper::MedianCorrect(int row,
                                     int col,
                                     int channel,
                                     const uint16_t* buffer,
                                     int width) {
  int p[9];
  int k = 0;
  for (int y = row - 1; y <= row + 1; ++y) {
    for (int x = col - 1; x <= col + 1; ++x) {
      const uint16_t* pix = buffer + (static_cast<size_t>(y) * width + x) * 4;
      p[k++] = pix[channel] - pix[1];
    }
  }
  // Compare-and-swap steps that bring the median to p[4] without sorting the rest. Their order
  // matters, and so does the order within a pair: {4, 2} leaves the smaller value in p[4].
  static constexpr uint8_t kNetwork[19][2] = {
      {1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
      {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
  for (const auto& e : kNetwork) {
    if (p[e[0]] > p[e[1]]) {
      std::swap(p[e[0]], p[e[1]]);
    }
  }
  const uint16_t green = buffer[(static_cast<size_t>(row) * width + col) * 4 + 1];
  return Clip16(green + p[4]);
}

ERetcode RawDeveloper::InterpolateAhdMedian(uint16_t* buffer,
                                            int width,
                                            int height,
                                            uint32_t filters,
                                            int colors,
                                            const float rgb_cam[3][4]) {
  ERetcode rc = InterpolateAhd(buffer, width, height, filters, colors, rgb_cam);
  if (!rc.ok()) {
    return rc;
  }
  // Each pass works in place, so a pixel sees neighbours already corrected in the same pass. Green
  // never changes, while red and blue are replaced even where they were measured.
  for (int pass = 0; pass < 3; ++pass) {
    for (int row = 2; row < height - 2; ++row) {
      for (int col = 2; col < width - 2; ++col) {
        uint16_t* pix = buffer + (static_cast<size_t>(row) * width + col) * 4;
        pix[0] = MedianCorrect(row, col, 0, buffer, width);
        pix[2] = MedianCorrect(row, col, 2, buffer, width);
      }
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
