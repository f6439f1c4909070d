#include "pdf/render/jbig2/JBIG2SymbolDict.h"

#include <algorithm>

#include "pdf/render/jbig2/JBIG2GenericRegion.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"

namespace pdf {

int Jbig2CodeLength(uint64_t count) {
  int n = 0;
  while ((uint64_t(1) << n) < count)
    ++n;
  return n;
}

namespace {

// The standard table of a selection, or the next of the user tables (selection `user`).
const JBIG2HuffmanTable* Select(uint32_t sel,
                                std::initializer_list<int> standard,
                                uint32_t user,
                                const std::vector<const JBIG2HuffmanTable*>& tables,
                                size_t* next) {
  if (sel == user)
    return *next < tables.size() ? tables[(*next)++] : nullptr;
  if (sel >= standard.size())
    return nullptr;
  return &Jbig2StandardTable(standard.begin()[sel]);
}

// A value that must not be out of band, from a Huffman table.
bool HuffValue(const JBIG2HuffmanTable* t, JBIG2BitReader* r, int32_t* v) {
  return t->Decode(r, v) == kJbig2HuffValue;
}

}  // namespace

std::unique_ptr<JBIG2SymbolDict> DecodeSymbolDict(
    uint32_t number,
    const uint8_t* data,
    size_t length,
    const std::vector<const JBIG2SymbolDict*>& inputs,
    const std::vector<const JBIG2HuffmanTable*>& tables,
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
  // Huffman tables: height class deltas, widths, collective bitmap sizes, instance counts.
  const JBIG2HuffmanTable *hdh = nullptr, *hdw = nullptr, *hbmsize = nullptr, *hagg = nullptr;
  if (huff) {
    size_t next = 0;
    hdh = Select((flags >> 2) & 3, {4, 5}, 3, tables, &next);
    hdw = Select((flags >> 4) & 3, {2, 3}, 3, tables, &next);
    hbmsize = Select((flags >> 6) & 1, {1}, 1, tables, &next);
    hagg = Select((flags >> 7) & 1, {1}, 1, tables, &next);
    if (hdh == nullptr || hdw == nullptr || hbmsize == nullptr || hagg == nullptr)
      return nullptr;
  }
  int32_t at[8] = {};
  const int at_count = huff ? 0 : templ == 0 ? 8 : 2;
  for (int i = 0; i < at_count; ++i) {
    if (!r.ReadS8(&at[i]))
      return nullptr;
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
  // Every new symbol takes at least one decision of the data: a Huffman code of a bit or
  // more, or one of the few thousand decisions the arithmetic decoder can code in a byte.
  const uint64_t most_new = (uint64_t(r.left()) + 1) * (huff ? 8 : 4096);
  if (uint64_t(num_new) > most_new || num_exported > num_in + num_new)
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
  JBIG2BitReader bits(r.here(), r.left());
  if (!huff)
    s.dec.Start(r.here(), r.left());
  auto exhausted = [&]() { return huff ? bits.failed() : s.dec.overrun() > 8; };
  // The integer values: 1 a value, 0 out of band, -1 a failure.
  auto value = [&](JBIG2IntDecoder* arith, const JBIG2HuffmanTable* t, int32_t* v) {
    if (huff)
      return t->Decode(&bits, v);
    return arith->Decode(&s.dec, v) ? int(kJbig2HuffValue) : int(kJbig2HuffOob);
  };
  // The refinement decoder's data: the arithmetic stream, or under Huffman coding a size and
  // that many bytes from the next byte boundary.
  auto refine = [&](const SJbig2RefineParams& rp) -> std::unique_ptr<JBIG2Bitmap> {
    if (!huff)
      return DecodeRefinement(&s.dec, s.gr.data(), rp);
    int32_t size;
    if (!HuffValue(&Jbig2StandardTable(1), &bits, &size) || size < 0)
      return nullptr;
    bits.Align();
    if (uint64_t(size) > bits.left())
      return nullptr;
    JBIG2ArithDecoder d;
    d.Start(bits.here(), size_t(size));
    auto out = DecodeRefinement(&d, s.gr.data(), rp);
    bits.Skip(size_t(size));
    return out;
  };

  std::vector<std::unique_ptr<JBIG2Bitmap>> made;
  made.reserve(std::min<size_t>(num_new, 4096));
  // The symbols a refinement or an aggregate may refer to: the input symbols and those made
  // so far, grown by one with each new symbol (a copy per symbol would cost the square of
  // their count).
  std::vector<const JBIG2Bitmap*> table = all;
  uint64_t used = 0;
  int64_t height = 0;
  // Under Huffman coding without refinement, the widths of a height class wait for its
  // collective bitmap.
  std::vector<int32_t> class_widths;
  while (made.size() < num_new) {
    int32_t dh;
    if (value(&s.iadh, hdh, &dh) != kJbig2HuffValue)
      return nullptr;
    height += dh;
    if (height < 0 || height > INT32_MAX)
      return nullptr;
    int64_t width = 0, total_width = 0;
    class_widths.clear();
    for (;;) {
      int32_t dw;
      const int got = value(&s.iadw, hdw, &dw);
      if (got == kJbig2HuffFail)
        return nullptr;
      if (got == kJbig2HuffOob)
        break;  // the end of the height class
      width += dw;
      if (width < 0 || width > INT32_MAX || made.size() + class_widths.size() >= num_new)
        return nullptr;
      if (!Jbig2SizeFits(width, height, limit))
        return nullptr;
      used += Jbig2BitmapCost(width, height) + 1;
      if (used > limit)
        return nullptr;
      if (huff && !refagg) {
        class_widths.push_back(int32_t(width));
        total_width += width;
        if (!Jbig2SizeFits(total_width, height, limit))
          return nullptr;
        continue;
      }
      std::unique_ptr<JBIG2Bitmap> symbol;
      if (!refagg) {
        SJbig2GenericParams gp;
        gp.width = int32_t(width);
        gp.height = int32_t(height);
        gp.templ = templ;
        for (int i = 0; i < 8; ++i)
          gp.at[i] = at[i];
        // The bitmap grows with the rows decoded: a symbol declared huge costs what its data
        // reach, and one whose data run out first ends the dictionary.
        gp.reached_rows_only = true;
        symbol = DecodeGenericArith(&s.dec, s.gb.data(), gp);
        if (symbol->height() < gp.height)
          return nullptr;
      } else {
        int32_t instances;
        if (value(&s.iaai, hagg, &instances) != kJbig2HuffValue || instances < 1)
          return nullptr;
        if (instances == 1) {
          uint32_t id;
          int32_t rdx, rdy;
          if (huff) {
            if (!bits.ReadBits(code_length, &id) ||
                !HuffValue(&Jbig2StandardTable(15), &bits, &rdx) ||
                !HuffValue(&Jbig2StandardTable(15), &bits, &rdy))
              return nullptr;
          } else {
            id = s.iaid.Decode(&s.dec);
            if (!s.iardx.Decode(&s.dec, &rdx) || !s.iardy.Decode(&s.dec, &rdy))
              return nullptr;
          }
          if (id >= table.size())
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
          symbol = refine(rp);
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
          if (huff) {
            // The fixed tables of an aggregate, and symbol ids of code_length bits.
            SJbig2TextTables t;
            t.fs = &Jbig2StandardTable(6);
            t.ds = &Jbig2StandardTable(8);
            t.dt = &Jbig2StandardTable(11);
            t.rdw = t.rdh = t.rdx = t.rdy = &Jbig2StandardTable(15);
            t.rsize = &Jbig2StandardTable(1);
            t.id_bits = code_length;
            JBIG2HuffTextCoder coder(&bits, t, 0, &s.gr);
            symbol = DecodeTextRegion(&coder, tp);
          } else {
            symbol = DecodeTextRegionArith(&s, tp);
          }
        }
      }
      if (symbol == nullptr || exhausted())
        return nullptr;
      table.push_back(symbol.get());
      made.push_back(std::move(symbol));
    }
    if (huff && !refagg) {
      // The height class's collective bitmap: its size, then from the next byte either
      // uncompressed rows (size 0) or that many bytes of MMR data.
      int32_t size;
      if (!HuffValue(hbmsize, &bits, &size) || size < 0)
        return nullptr;
      bits.Align();
      std::unique_ptr<JBIG2Bitmap> collective;
      if (size == 0) {
        collective = std::make_unique<JBIG2Bitmap>(0, int32_t(total_width), int32_t(height));
        if (collective->size() > bits.left())
          return nullptr;
        std::copy(bits.here(), bits.here() + collective->size(), collective->data());
        bits.Skip(collective->size());
      } else {
        if (uint64_t(size) > bits.left())
          return nullptr;
        size_t consumed = 0;
        collective = DecodeGenericMMR(bits.here(), size_t(size), int32_t(total_width),
                                      int32_t(height), false, &consumed);
        if (collective == nullptr)
          return nullptr;
        bits.Skip(size_t(size));
      }
      int32_t x = 0;
      for (int32_t w : class_widths) {
        made.push_back(collective->Extract(x, 0, w, int32_t(height)));
        x += w;
      }
    }
  }

  // Export flags: alternating run lengths over the input symbols, then the new ones.
  auto dict = std::make_unique<JBIG2SymbolDict>(number);
  const uint64_t total = num_in + num_new;
  uint64_t index = 0;
  int flag = 0;
  while (index < total) {
    int32_t run;
    if (value(&s.iaex, &Jbig2StandardTable(1), &run) != kJbig2HuffValue || run < 0 ||
        uint64_t(run) > total - index)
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
    if (exhausted())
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
