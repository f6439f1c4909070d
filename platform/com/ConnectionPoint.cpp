#include "platform/com/ConnectionPoint.h"

#include <atomic>
#include <new>

#include "platform/win/Status.h"

namespace com {
namespace {

IUnknown* Object(const CONNECTDATA& c) {
  return c.pUnk;
}
IUnknown* Object(IConnectionPoint* p) {
  return p;
}

// A snapshot of a list (connections or points) taken when it was asked for; every item holds
// a reference.
template <typename Interface, typename Item, const IID& kIid>
class List final : public win::RefCounted<Interface, kIid> {
 public:
  explicit List(std::vector<Item> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {
    for (auto& c : items_)
      Object(c)->AddRef();
  }
  HRESULT Next(ULONG count, Item* items, ULONG* fetched) override {
    if (!items || (count > 1 && !fetched))
      return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      items[n] = items_[position_++];
      Object(items[n])->AddRef();
      ++n;
    }
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = items_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** copy) override {
    if (!copy)
      return E_POINTER;
    auto* c = new (std::nothrow) List(items_, position_);
    if (!c)
      return E_OUTOFMEMORY;
    c->AddRef();
    *copy = c;
    return S_OK;
  }

  static HRESULT Create(std::vector<Item> items, Interface** out) {
    if (!out)
      return E_POINTER;
    auto* list = new (std::nothrow) List(std::move(items));
    if (!list)
      return E_OUTOFMEMORY;
    list->AddRef();
    *out = list;
    return S_OK;
  }

 private:
  ~List() override {
    for (auto& c : items_)
      Object(c)->Release();
  }
  std::vector<Item> items_;
  size_t position_;
};

using ConnectionList = List<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointList = List<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
  DisconnectAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() {
  return container_->AddRef();
}

ULONG ConnectionPoint::Release() {
  return container_->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid)
    return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container)
    return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!sink)
    return E_POINTER;
  void* dispatch = nullptr;
  if (FAILED(sink->QueryInterface(iid_, &dispatch)) &&
      FAILED(sink->QueryInterface(IID_IDispatch, &dispatch)))
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t slot = 0;
  while (slot < sinks_.size() && sinks_[slot])
    ++slot;
  if (slot == sinks_.size())
    sinks_.push_back(nullptr);
  sinks_[slot] = static_cast<IDispatch*>(dispatch);
  *cookie = static_cast<DWORD>(slot + 1);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
      return CONNECT_E_NOCONNECTION;
    sink = sinks_[cookie - 1];
    sinks_[cookie - 1] = nullptr;
  }
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections)
    return E_POINTER;
  std::vector<CONNECTDATA> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < sinks_.size(); ++i) {
      if (sinks_[i])
        items.push_back({sinks_[i], static_cast<DWORD>(i + 1)});
    }
  }
  return ConnectionList::Create(std::move(items), connections);
}

HRESULT EnumerateConnections(const std::vector<CONNECTDATA>& items, IEnumConnections** out) {
  return ConnectionList::Create(items, out);
}

HRESULT EnumeratePoints(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out) {
  return PointList::Create(points, out);
}

size_t ConnectionPoint::SlotCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

IDispatch* ConnectionPoint::SinkAt(size_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot >= sinks_.size() || !sinks_[slot])
    return nullptr;
  sinks_[slot]->AddRef();
  return sinks_[slot];
}

void ConnectionPoint::DisconnectAll() {
  std::vector<IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks.swap(sinks_);
  }
  for (IDispatch* s : sinks) {
    if (s)
      s->Release();
  }
}

}  // namespace com
