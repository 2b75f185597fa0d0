#include "ui/ReflectionWnd.h"

#include <zel/text.h>

#include <climits>
#include <cstring>

#include "core/NoThrow.h"
#include "core/Strings.h"

CReflectionWnd::CReflectionWnd() {
  popup.toolbar = &toolbar;
  popup.host.toolbar = &toolbar;
}

CReflectionWnd::~CReflectionWnd() {
  toolbar.templateText = nullptr;
  templateText.reset();
  if (m_hWnd) DestroyWindow();
}

LRESULT CReflectionWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // A band that could not be set up is not made (-1 ends the creation).
  return CallNoThrow(LRESULT{-1}, [&] {
    RECT client{};
    GetClientRect(&client);
    toolbar.Create(m_hWnd, client, nullptr, kToolbarStyle);
    toolbar.popupRect = client;
    toolbar.popupStyle = kPopupStyle;
    toolbar.popup = &popup;
    LoadTemplate();
    return LRESULT{0};
  });
}

void CReflectionWnd::LoadTemplate() {
  HMODULE module = GetResourceModule();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kPopupTemplateId), RT_RCDATA);
  if (!found) return;
  HGLOBAL loaded = LoadResource(module, found);
  DWORD size = SizeofResource(module, found);
  if (!loaded || size == 0 || size >= INT_MAX) return;
  auto bytes = static_cast<const char*>(LockResource(loaded));
  if (!bytes) return;
  // The template is a zero-terminated text, but nothing makes the resource end in a zero: read
  // up to the first zero or the resource's end, whichever comes first.
  size_t length = strnlen(bytes, size);
  auto text = std::make_unique<OLECHAR[]>(size + 1);
  if (length) {
    MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), text.get(),
                        static_cast<int>(size));
  }
  templateText = std::move(text);
  toolbar.templateText = templateText.get();
}
