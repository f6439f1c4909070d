#include "pdf/render/jbig2/JBIG2SymbolDict.h"

#include "pdf/render/jbig2/JBIG2GenericRegion.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"

namespace pdf {

int Jbig2CodeLength(uint64_t count) {
  int n = 0;
  while ((uint64_t(1) << n) < count)
    ++n;
  return n;
}

std::unique_ptr<JBIG2SymbolDict> DecodeSymbolDict(uint32_t number,
                                                  const uint8_t* data,
                                                  size_t length,
                                                  const std::vector<const JBIG2SymbolDict*>& inputs,
                                                  uint64_t limit) {
  JBIG2Reader r(data, length);
  uint32_t flags;
  if (!r.ReadU16(&flags))
    return nullptr;
  const bool huff = flags & 1;
  const bool refagg = (flags >> 1) & 1;
  const bool cx_used = (flags >> 8) & 1;
  const bool cx_retained = (flags >> 9) & 1;
  const int templ = (flags >> 10) & 3;
  const int rtempl = (flags >> 12) & 1;
  if (huff)
    return nullptr;  // Huffman-coded dictionaries are not decoded
  int8_t at[8] = {};
  const int at_count = templ == 0 ? 8 : 2;
  for (int i = 0; i < at_count; ++i) {
    int32_t v;
    if (!r.ReadS8(&v))
      return nullptr;
    at[i] = int8_t(v);
  }
  int8_t rat[4] = {};
  if (refagg && rtempl == 0)
    for (int i = 0; i < 4; ++i) {
      int32_t v;
      if (!r.ReadS8(&v))
        return nullptr;
      rat[i] = int8_t(v);
    }
  uint32_t num_exported, num_new;
  if (!r.ReadU32(&num_exported) || !r.ReadU32(&num_new))
    return nullptr;

  std::vector<const JBIG2Bitmap*> all;
  for (const JBIG2SymbolDict* in : inputs)
    for (const auto& b : in->symbols)
      all.push_back(b.get());
  const uint64_t num_in = all.size();
  // Every new symbol takes at least one decision of the data; the arithmetic decoder cannot
  // code more than a few thousand of them in a byte.
  if (uint64_t(num_new) > (uint64_t(r.left()) + 1) * 4096 || num_exported > num_in + num_new)
    return nullptr;

  SJbig2ArithState s;
  s.gb.assign(GenericContextCount(templ), SJbig2Context{});
  s.gr.assign(RefinementContextCount(rtempl), SJbig2Context{});
  if (cx_used) {
    const JBIG2SymbolDict* last = inputs.empty() ? nullptr : inputs.back();
    if (last == nullptr || !last->has_contexts)
      return nullptr;
    if (last->generic_contexts.size() == s.gb.size())
      s.gb = last->generic_contexts;
    if (last->refinement_contexts.size() == s.gr.size())
      s.gr = last->refinement_contexts;
  }
  const int code_length = Jbig2CodeLength(num_in + num_new);
  if (code_length > 30)
    return nullptr;
  s.iaid.Reset(code_length);
  s.dec.Start(r.here(), r.left());

  std::vector<std::unique_ptr<JBIG2Bitmap>> made;
  made.reserve(num_new);
  uint64_t used = 0;
  int64_t height = 0;
  while (made.size() < num_new) {
    int32_t dh;
    if (!s.iadh.Decode(&s.dec, &dh))
      return nullptr;
    height += dh;
    if (height < 0 || height > INT32_MAX)
      return nullptr;
    int64_t width = 0;
    for (;;) {
      int32_t dw;
      if (!s.iadw.Decode(&s.dec, &dw))
        break;  // the end of the height class
      width += dw;
      if (width < 0 || width > INT32_MAX || made.size() >= num_new)
        return nullptr;
      if (!Jbig2SizeFits(width, height, limit))
        return nullptr;
      used += uint64_t((width + 7) / 8) * uint64_t(height) + 1;
      if (used > limit)
        return nullptr;
      std::unique_ptr<JBIG2Bitmap> symbol;
      if (!refagg) {
        SJbig2GenericParams gp;
        gp.width = int32_t(width);
        gp.height = int32_t(height);
        gp.templ = templ;
        for (int i = 0; i < 8; ++i)
          gp.at[i] = at[i];
        symbol = DecodeGenericArith(&s.dec, s.gb.data(), gp);
      } else {
        int32_t instances;
        if (!s.iaai.Decode(&s.dec, &instances) || instances < 1)
          return nullptr;
        std::vector<const JBIG2Bitmap*> table = all;
        for (const auto& m : made)
          table.push_back(m.get());
        if (instances == 1) {
          const uint32_t id = s.iaid.Decode(&s.dec);
          int32_t rdx, rdy;
          if (!s.iardx.Decode(&s.dec, &rdx) || !s.iardy.Decode(&s.dec, &rdy) || id >= table.size())
            return nullptr;
          SJbig2RefineParams rp;
          rp.width = int32_t(width);
          rp.height = int32_t(height);
          rp.templ = rtempl;
          rp.reference = table[id];
          rp.dx = rdx;
          rp.dy = rdy;
          for (int i = 0; i < 4; ++i)
            rp.at[i] = rat[i];
          symbol = DecodeRefinement(&s.dec, s.gr.data(), rp);
        } else {
          SJbig2TextParams tp;
          tp.width = int32_t(width);
          tp.height = int32_t(height);
          tp.refine = true;
          tp.rtemplate = rtempl;
          for (int i = 0; i < 4; ++i)
            tp.rat[i] = rat[i];
          tp.instances = uint32_t(instances);
          tp.symbols = &table;
          tp.limit = limit;
          symbol = DecodeTextRegionArith(&s, tp);
        }
      }
      if (symbol == nullptr || s.dec.overrun() > 8)
        return nullptr;
      made.push_back(std::move(symbol));
    }
  }

  // Export flags: alternating run lengths over the input symbols, then the new ones.
  auto dict = std::make_unique<JBIG2SymbolDict>(number);
  const uint64_t total = num_in + num_new;
  uint64_t index = 0;
  int flag = 0;
  while (index < total) {
    int32_t run;
    if (!s.iaex.Decode(&s.dec, &run) || run < 0 || uint64_t(run) > total - index)
      return nullptr;
    if (flag)
      for (uint64_t i = index; i < index + uint64_t(run); ++i) {
        if (dict->symbols.size() >= num_exported)
          return nullptr;
        const JBIG2Bitmap* b = i < num_in ? all[i] : made[i - num_in].get();
        dict->symbols.push_back(b->Extract(0, 0, b->width(), b->height()));
      }
    index += uint64_t(run);
    flag = !flag;
    if (s.dec.overrun() > 8)
      return nullptr;
  }
  if (dict->symbols.size() != num_exported)
    return nullptr;
  if (cx_retained) {
    dict->has_contexts = true;
    dict->generic_contexts = s.gb;
    dict->refinement_contexts = s.gr;
  }
  return dict;
}

}  // namespace pdf
