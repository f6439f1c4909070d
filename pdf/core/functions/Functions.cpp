// PDF functions (ISO 32000-1 section 7.10). Every array a type needs is checked when the
// function is built, so evaluation never reads outside what it was given.
#include "pdf/core/functions/Functions.h"

#include <cmath>
#include <cstring>

#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

constexpr uint32_t kMaxChannels = 32;
constexpr const char* kContext = "SDictObj::TreatFuncDict";

PSCalcRunFn g_ps_calc = nullptr;

[[noreturn]] void Invalid() {
  RaisePDFError(89, kContext);
}

const SArrayObj* ArrayEntry(const SDictObj* d, int id) {
  const SPDFObject* v = d->FindEntry(id);
  if (v == nullptr)
    return nullptr;
  if (v->type != kObjArray)
    RaisePDFErrorNum(25, 0);
  return static_cast<const SArrayObj*>(v);
}

float Interpolate(float x, float x0, float x1, float y0, float y1) {
  if (x1 == x0)
    return y0;  // a degenerate domain maps to its minimum
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

float Clip(float x, float lo, float hi) {
  if (!(x >= lo))
    return lo;
  return x > hi ? hi : x;
}

class SFunc0 : public SFuncObj {
 public:
  SFunc0(const SDictObj* d, int) : SFuncObj(0, d) {
    try {
      Build(d);
    } catch (...) {
      Free();
      throw;
    }
  }
  ~SFunc0() override { Free(); }
  void Free() {
    PDFFree(sizes_);
    sizes_ = nullptr;
    encode_.Free();
    decode_.Free();
  }
  void Build(const SDictObj* d) {
    const SArrayObj* size = ArrayEntry(d, 189);
    const SArrayObj* encode = ArrayEntry(d, 76);
    const SArrayObj* decode = ArrayEntry(d, 62);
    if (const SPDFObject* b = d->FindEntry(21))
      bits_ = GetNumberObj(b);
    if (const SPDFObject* o = d->FindEntry(155))
      order_ = GetNumberObj(o);
    if (size == nullptr || size->Count() != m || range.min == nullptr)
      Invalid();
    if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 12 && bits_ != 16 &&
        bits_ != 24 && bits_ != 32)
      Invalid();
    sizes_ = static_cast<int32_t*>(PDFAlloc(sizeof(int32_t) * m));
    uint64_t samples = 1;
    for (uint32_t i = 0; i < m; ++i) {
      sizes_[i] = GetNumberObj(size->items[i]);
      if (sizes_[i] < 1)
        Invalid();
      samples *= static_cast<uint64_t>(sizes_[i]);
      if (samples > (uint64_t{1} << 32))
        Invalid();
    }
    total_bits_ = samples * n * static_cast<uint64_t>(bits_);
    if (encode != nullptr) {
      if (encode->Count() < 2 * m)
        Invalid();
      ReadRealPairs(encode, m, &encode_);
    } else {
      encode_.min = static_cast<float*>(PDFAlloc(sizeof(float) * m));
      encode_.max = static_cast<float*>(PDFAlloc(sizeof(float) * m));
      for (uint32_t i = 0; i < m; ++i) {
        encode_.min[i] = 0;
        encode_.max[i] = static_cast<float>(sizes_[i] - 1);
      }
    }
    if (decode != nullptr && decode->Count() >= 2 * n)
      ReadRealPairs(decode, n, &decode_);
  }

  bool EvalBytes(const float* in, uint8_t* out) const override {
    uint64_t index = 0;
    for (uint32_t i = m; i-- > 0;) {
      const float x = ClipInput(in, i);
      float e = Interpolate(x, domain.min[i], domain.max[i], encode_.min[i], encode_.max[i]);
      e = Clip(e, 0, static_cast<float>(sizes_[i] - 1));
      index = index * static_cast<uint64_t>(sizes_[i]) + static_cast<uint64_t>(e);
    }
    for (uint32_t j = 0; j < n; ++j)
      out[j] = Sample((index * n + j) * static_cast<uint64_t>(bits_));
    return true;
  }
  bool Eval(const float* in, float* out) const override {
    uint8_t bytes[kMaxChannels];
    EvalBytes(in, bytes);
    for (uint32_t j = 0; j < n; ++j)
      out[j] = bytes[j] / 255.0f;
    return true;
  }

 private:
  // One sample scaled to a byte; bits past the data read as 0.
  uint8_t Sample(uint64_t bit) const {
    if (bit + static_cast<uint64_t>(bits_) > static_cast<uint64_t>(data_length) * 8)
      return 0;
    uint64_t v = 0;
    for (int k = 0; k < bits_; ++k) {
      const uint64_t b = bit + static_cast<uint64_t>(k);
      v = (v << 1) | ((data[b / 8] >> (7 - b % 8)) & 1);
    }
    if (bits_ == 8)
      return static_cast<uint8_t>(v);
    const uint64_t max = (uint64_t{1} << bits_) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }

  int32_t* sizes_ = nullptr;
  int32_t bits_ = 1;
  int32_t order_ = 1;
  uint64_t total_bits_ = 0;
  SFloatPairs encode_;
  SFloatPairs decode_;
};

class SFunc2 : public SFuncObj {
 public:
  SFunc2(const SDictObj* d, int) : SFuncObj(2, d) {
    try {
      Build(d);
    } catch (...) {
      Free();
      throw;
    }
  }
  ~SFunc2() override { Free(); }
  void Free() {
    PDFFree(c0_);
    PDFFree(c1_);
    c0_ = c1_ = nullptr;
  }
  void Build(const SDictObj* d) {
    const SArrayObj* c0 = ArrayEntry(d, 25);
    const SArrayObj* c1 = ArrayEntry(d, 26);
    const SPDFObject* e = d->FindEntry(147);
    if (e == nullptr)
      Invalid();
    exponent_ = GetRealObj(e);
    if (n == 0)
      n = c0 != nullptr ? c0->Count() : c1 != nullptr ? c1->Count() : 1;
    if (n == 0 || n > kMaxChannels || (c0 != nullptr && c0->Count() != n) ||
        (c1 != nullptr && c1->Count() != n))
      Invalid();
    if (c0 != nullptr)
      ReadRealArrayN(c0, n, &c0_);
    if (c1 != nullptr)
      ReadRealArrayN(c1, n, &c1_);
    FillFloats(n, &c0_, 0);
    FillFloats(n, &c1_, 1);
  }
  bool Eval(const float* in, float* out) const override {
    const float x = ClipInput(in, 0);
    const float p = std::pow(x, exponent_);
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = c0_[i] + p * (c1_[i] - c0_[i]);
      if (range.min != nullptr)
        out[i] = Clip(out[i], range.min[i], range.max[i]);
    }
    return true;
  }
  bool EvalBytes(const float* in, uint8_t* out) const override {
    float v[kMaxChannels];
    Eval(in, v);
    for (uint32_t i = 0; i < n; ++i) {
      const float s = v[i] * 255;
      out[i] = static_cast<uint8_t>(
          std::isfinite(s) && std::fabs(s) < 2e9f ? static_cast<int32_t>(s) : 0);
    }
    return true;
  }

 private:
  float* c0_ = nullptr;
  float* c1_ = nullptr;
  float exponent_ = 0;
};

class SFunc3 : public SFuncObj {
 public:
  SFunc3(const SDictObj* d, int depth) : SFuncObj(3, d) {
    try {
      Build(d, depth);
    } catch (...) {
      Free();
      throw;
    }
  }
  ~SFunc3() override { Free(); }
  void Free() {
    if (subs_ != nullptr)
      for (uint32_t i = 0; i < k_; ++i)
        ReleaseObject(subs_[i]);
    PDFFree(subs_);
    subs_ = nullptr;
    PDFFree(bounds_);
    bounds_ = nullptr;
    encode_.Free();
  }
  void Build(const SDictObj* d, int depth) {
    const SArrayObj* functions = ArrayEntry(d, 105);
    const SArrayObj* bounds = ArrayEntry(d, 24);
    const SArrayObj* encode = ArrayEntry(d, 76);
    if (m != 1 || functions == nullptr || functions->Count() == 0 || bounds == nullptr ||
        encode == nullptr)
      Invalid();
    k_ = functions->Count();
    if (bounds->Count() != k_ - 1 || encode->Count() < 2 * k_)
      Invalid();
    ReadRealArrayN(bounds, k_ - 1, &bounds_);
    ReadRealPairs(encode, k_, &encode_);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the functions.
    subs_ = static_cast<SFuncObj**>(PDFAlloc(sizeof(SFuncObj*) * k_));
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the functions.
    std::memset(subs_, 0, sizeof(SFuncObj*) * k_);
    for (uint32_t i = 0; i < k_; ++i) {
      subs_[i] = TreatFuncDict(functions->items[i], depth + 1);
      if (subs_[i]->m != 1 || (i != 0 && subs_[i]->n != subs_[0]->n))
        Invalid();
    }
    if (n == 0)
      n = subs_[0]->n;
    if (n != subs_[0]->n)
      Invalid();
  }
  bool Eval(const float* in, float* out) const override {
    float x;
    const SFuncObj* f = Pick(in, &x);
    return f->Eval(&x, out);
  }
  bool EvalBytes(const float* in, uint8_t* out) const override {
    float x;
    const SFuncObj* f = Pick(in, &x);
    return f->EvalBytes(&x, out);
  }

 private:
  const SFuncObj* Pick(const float* in, float* mapped) const {
    const float x = ClipInput(in, 0);
    uint32_t i = 0;
    while (i + 1 < k_ && !(x < bounds_[i]))
      ++i;
    const float lo = i == 0 ? domain.min[0] : bounds_[i - 1];
    const float hi = i + 1 == k_ ? domain.max[0] : bounds_[i];
    *mapped = Interpolate(x, lo, hi, encode_.min[i], encode_.max[i]);
    return subs_[i];
  }

  uint32_t k_ = 0;
  SFuncObj** subs_ = nullptr;
  float* bounds_ = nullptr;
  SFloatPairs encode_;
};

class SFunc4 : public SFuncObj {
 public:
  SFunc4(const SDictObj* d, int) : SFuncObj(4, d) {
    if (range.min == nullptr || n == 0)
      Invalid();
  }
  bool Eval(const float* in, float* out) const override {
    if (g_ps_calc == nullptr)
      return false;
    gen::array<double> inputs(m == 0 ? 1 : m);
    for (uint32_t i = 0; i < m; ++i)
      inputs.Push(ClipInput(in, i));
    gen::array<double> outputs(n);
    gen::array<char> text(static_cast<uint32_t>(data_length) + 1);
    text.Append(reinterpret_cast<const char*>(data), static_cast<uint32_t>(data_length));
    int open = -1, close = -1;
    for (uint32_t i = 0; i < text.Count(); ++i) {
      if (text[i] == '{' && open < 0)
        open = static_cast<int>(i);
      if (text[i] == '}')
        close = static_cast<int>(i);
    }
    if (open >= 0 && close >= 0) {
      text[static_cast<uint32_t>(open)] = ' ';
      text[static_cast<uint32_t>(close)] = ' ';
    }
    if (g_ps_calc(text.Data(), text.Count(), inputs, &outputs) != 0)
      return false;
    const uint32_t count = outputs.Count() < n ? outputs.Count() : n;
    for (uint32_t i = 0; i < count; ++i)
      out[i] = Clip(static_cast<float>(outputs[i]), range.min[i], range.max[i]);
    return true;
  }
  bool EvalBytes(const float* in, uint8_t* out) const override {
    float v[kMaxChannels] = {};
    if (!Eval(in, v))
      return false;
    for (uint32_t i = 0; i < n; ++i) {
      // A Range from the file may be huge: only values an int holds are converted.
      const float s = v[i] * 255;
      out[i] = static_cast<uint8_t>(
          std::isfinite(s) && std::fabs(s) < 2e9f ? static_cast<int32_t>(s) : 0);
    }
    return true;
  }
};

}  // namespace

void RegisterPSCalcRun(PSCalcRunFn run) {
  g_ps_calc = run;
}

SFuncObj::SFuncObj(int type, const SDictObj* d)
    : SStreamObj(nullptr, 0, d->number, d->generation, d->owner, true, true), function_type(type) {
  if (d->type == kObjStream) {
    auto* s = static_cast<const SStreamObj*>(d);
    SetBuffer(s->data, s->data_length, true);
  }
  try {
    const SArrayObj* dom = ArrayEntry(d, 73);
    if (dom == nullptr || dom->Count() < 2 || dom->Count() / 2 > kMaxChannels)
      Invalid();
    m = dom->Count() / 2;
    ReadRealPairs(dom, m, &domain);
    if (const SArrayObj* r = ArrayEntry(d, 176)) {
      if (r->Count() / 2 > kMaxChannels)
        Invalid();
      n = r->Count() / 2;
      ReadRealPairs(r, n, &range);
    }
  } catch (...) {
    domain.Free();
    range.Free();
    throw;
  }
}

SFuncObj::~SFuncObj() {
  domain.Free();
  range.Free();
}

bool SFuncObj::Eval(const float*, float*) const {
  return false;
}

bool SFuncObj::EvalBytes(const float*, uint8_t*) const {
  return false;
}

float SFuncObj::ClipInput(const float* inputs, uint32_t i) const {
  return Clip(inputs[i], domain.min[i], domain.max[i]);
}

SFuncObj* TreatFuncDict(SPDFObject* object, int depth) {
  if (object == nullptr || (object->type != kObjDict && object->type != kObjStream))
    RaisePDFError(65, kContext);
  auto* d = static_cast<const SDictObj*>(object);
  if (depth >= DefaultParseLimits().function_nesting)
    Invalid();
  const SPDFObject* t = d->FindEntry(104);
  if (t == nullptr)
    RaisePDFError(65, kContext);
  switch (GetNumberObj(t)) {
    case 0:
      return new SFunc0(d, depth);
    case 2:
      return new SFunc2(d, depth);
    case 3:
      return new SFunc3(d, depth);
    case 4:
      return new SFunc4(d, depth);
    default:
      RaisePDFError(66, kContext);
  }
}

}  // namespace pdf
