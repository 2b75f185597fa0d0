// IUnknown of the add-on's own small COM objects, written once: the reply handlers, the page's
// event handlers, the document wrapper and the tab's event sink.
#pragma once
#include <oaidl.h>
#include <windows.h>

#include <type_traits>

// QueryInterface of an object whose one interface is Interface: IUnknown, IDispatch when
// Interface is a dispatch interface, and Interface give the object as Interface with a reference
// added; anything else is E_NOINTERFACE with *ppvObject null, and a null ppvObject E_POINTER, as
// IUnknown's contract has it.
template <class Interface, class Object>
HRESULT QueryOwnInterface(Object* self, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == __uuidof(Interface) ||
      (std::is_base_of_v<IDispatch, Interface> && riid == IID_IDispatch)) {
    Interface* object = static_cast<Interface*>(self);
    object->AddRef();
    *ppvObject = object;
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

// Interface (and the add-on's own Others, which declare AddRef and Release too) over a reference
// count that starts at 0, as COM objects start: whoever receives the object takes the first
// reference. At 0 the object runs FinalRelease and deletes itself. Counting works on any thread.
template <class Interface, class... Others>
class CRefCounted : public Interface, public Others... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    return QueryOwnInterface<Interface>(this, riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refCount);
    if (left == 0) {
      FinalRelease();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 protected:
  CRefCounted() = default;
  virtual ~CRefCounted() = default;
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;

  // What the object lets go at its last release, while it is still whole.
  virtual void FinalRelease() {}

  volatile LONG refCount = 0;
};
