// The operations on the in-memory registry.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memregistry_control.h"
#include "model.h"
#include "ops.h"
#include "shown.h"

const char *const ops_root = "HKEY_CURRENT_USER";

namespace ops_double {

#define KEY_NAME_CLASS KeyNameInformation
struct key_name_info {
	ULONG NameLength;
	WCHAR Name[1];
};

#include "ops.inc"

// Null until the first ops_on_double, and set anew by each one.
memreg::Key *scratch;

}

OpsRun ops_on_double(const uint8_t *data, size_t size, unsigned code_page)
{
	memreg::reset();
	memreg::set_values_sorted(true);
	memreg::set_code_page(code_page);
	memreg::Key *s = ops_double::scratch = memreg::key(HKEY_CURRENT_USER, "Software\\regvalues-compare");
	// Opened as the comparison opens it on Wine, with every right.
	HKEY software, h;
	RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &software);
	std::u16string name = u"regvalues-compare";
	// Both lengths count bytes, without the terminator: 17 characters give 34. The buffer is
	// name's own, so name must outlive the create call.
	UNICODE_STRING us = { (USHORT)(name.size() * 2), (USHORT)(name.size() * 2), (PWSTR)name.data() };
	OBJECT_ATTRIBUTES oa;
	// The name is relative to software, which therefore stays open until NtCreateKey returns.
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, software, nullptr);
	NtCreateKey((PHANDLE)&h, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr);
	RegCloseKey(software);
	OpsRun r = ops_double::run_ops(data, size, h, memreg::real_name(s));
	RegCloseKey(h);
	r.listing = model_subtree(s, ops_root, "", 0).out;
	return r;
}

const void *ops_double_scratch()
{
	return ops_double::scratch;
}
