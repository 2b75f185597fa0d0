// Platform extension: the layout of a module's packed resources.
//
// The resource packer (tools/) writes a C++ source that defines ZEL_RESOURCE_SYMBOL in the module;
// FindResourceExW looks the symbol up in the module (and only there). Hand-written tables follow
// the same layout. Texts are UTF-16; data are bytes as the resource functions hand them out
// (RT_STRING blocks: sixteen strings, each a 16-bit little-endian length followed by that many
// UTF-16 code units; RT_BITMAP: a BITMAPINFOHEADER and its pixels, without the file header).
#pragma once
#include <winnt.h>

#define ZEL_RESOURCE_SYMBOL "ZelModuleResources"
#define ZEL_RESOURCE_LAYOUT 1

struct ZEL_RESOURCE_ENTRY {
  WORD typeId;            // used when typeName is null
  const WCHAR* typeName;  // upper-case, zero-terminated, or null
  WORD nameId;            // used when name is null
  const WCHAR* name;      // upper-case, zero-terminated, or null
  WORD language;
  DWORD size;
  const BYTE* data;
};

struct ZEL_RESOURCE_DIRECTORY {
  DWORD layout;  // ZEL_RESOURCE_LAYOUT
  DWORD count;
  const ZEL_RESOURCE_ENTRY* entries;
};
