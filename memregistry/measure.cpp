// Measures what the in-memory registry must know of the platform's names,
// and prints it as the table file the in-memory registry includes: how the
// registry folds the case of each UTF-16 unit, which tells which names are
// one key and how keys sort, and what each unit converts to in the ANSI
// code page of this process.  scripts/measure-tables runs it under Wine.
//
// The registry itself is the measure of case: every single-unit name is
// made below a scratch key, and the folding the table states must give
// exactly the keys made and opened, in the order they enumerate.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

extern "C" {
NTSTATUS NTAPI NtCreateKey(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
NTSTATUS NTAPI NtDeleteKey(HANDLE);
NTSTATUS NTAPI RtlUnicodeToMultiByteN(PCHAR, ULONG, PULONG, PCWCH, ULONG);
WCHAR NTAPI RtlDowncaseUnicodeChar(WCHAR);
}

namespace {

HKEY create(HKEY parent, WCHAR c, ULONG *disposition)
{
	UNICODE_STRING us;
	us.Buffer = &c;
	us.Length = us.MaximumLength = sizeof c;
	OBJECT_ATTRIBUTES oa;
	InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
	HANDLE k = nullptr;
	return NtCreateKey(&k, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, disposition) == 0 ? (HKEY)k : nullptr;
}

// Whether the registry makes one key of two units exactly when they fold
// alike, and enumerates the keys in the order of their folded units.
bool registry_folds_so(const std::vector<WCHAR> &lower)
{
	HKEY software, scratch;
	if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS ||
	    RegCreateKeyExW(software, L"regvalues-measure", 0, nullptr, 0, KEY_ALL_ACCESS,
	    nullptr, &scratch, nullptr) != ERROR_SUCCESS)
		return false;
	std::map<WCHAR, WCHAR> first;	// folded unit: the unit its key was made by
	bool ok = true;
	for (unsigned c = 0; c < 65536; c++) {
		ULONG disposition = 0;
		if (c == '\\')
			continue;
		HKEY k = create(scratch, (WCHAR)c, &disposition);
		if (k == nullptr) {
			fprintf(stderr, "no key made by U+%04X\n", c);
			ok = false;
			continue;
		}
		RegCloseKey(k);
		bool made = first.emplace(lower[c], (WCHAR)c).second;
		if (made != (disposition == REG_CREATED_NEW_KEY)) {
			fprintf(stderr, "U+%04X %s a key\n", c, made ? "opened" : "made");
			ok = false;
		}
	}
	std::vector<WCHAR> order;
	for (DWORD i = 0;; i++) {
		WCHAR name[4];
		DWORD n = 4;
		if (RegEnumKeyExW(scratch, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
			break;
		order.push_back(n == 1 ? name[0] : 0xFFFF);
	}
	std::vector<WCHAR> expected;
	for (const auto &f : first)
		expected.push_back(f.second);
	if (order != expected) {
		fprintf(stderr, "the keys enumerate in another order\n");
		ok = false;
	}
	for (WCHAR c : order) {
		ULONG disposition;
		HKEY k = create(scratch, c, &disposition);
		if (k != nullptr) {
			NtDeleteKey(k);
			RegCloseKey(k);
		}
	}
	RegDeleteKeyW(software, L"regvalues-measure");
	RegCloseKey(scratch);
	RegCloseKey(software);
	return ok;
}

// Runs of units whose folding moves them by the same distance, every
// first or every second unit.
void print_folding(const std::vector<WCHAR> &lower)
{
	printf("/* Lower case as Wine's registry folds it: units first to last, every step, move by delta. */\n");
	printf("static const struct fold_run {\n\tuint16_t first, last, step;\n\tint32_t delta;\n} fold_runs[] = {\n");
	unsigned c = 0;
	while (c < 65536) {
		int delta = (int)lower[c] - (int)c;
		if (delta == 0) {
			c++;
			continue;
		}
		unsigned best = c, step = 1;
		for (unsigned s = 1; s <= 2; s++) {
			unsigned e = c;
			while (e + s < 65536 && (int)lower[e + s] - (int)(e + s) == delta &&
			    (s == 1 || (int)lower[e + 1] == (int)(e + 1)))
				e += s;
			if (e > best) {
				best = e;
				step = s;
			}
		}
		printf("\t{ 0x%04X, 0x%04X, %u, %d },\n", c, best, step, delta);
		c = best + 1;
	}
	printf("};\n\n");
}

// The units outside ASCII and U+00A0 to U+00FF that convert to other than
// one "?", with their bytes, and those of U+00A0 to U+00FF that convert
// to other than themselves; ASCII must convert as itself.
bool print_code_page(unsigned cp)
{
	printf("/* Code page %u: what a unit converts to, where that is not itself or \"?\". */\n", cp);
	printf("static const struct cp_unit cp%u_units[] = {\n", cp);
	for (unsigned c = 0; c < 65536; c++) {
		WCHAR w = (WCHAR)c;
		char out[8];
		ULONG got = 0;
		RtlUnicodeToMultiByteN(out, sizeof out, &got, &w, sizeof w);
		if (got == 0 || got > 2 || (c < 0x80 && (got != 1 || out[0] != (char)c)))
			return false;
		if (c < 0x80)
			continue;
		unsigned code = got == 1 ? (unsigned char)out[0] : (unsigned char)out[0] << 8 | (unsigned char)out[1];
		bool plain = c >= 0xA0 && c <= 0xFF ? code == c : code == '?';
		if (!plain)
			printf("\t{ 0x%04X, 0x%04X },\n", c, code);
	}
	printf("};\n\n");
	return true;
}

}

// measure fold: the table of folding; measure code-page: that of this
// process's ANSI code page.
int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "fold") == 0) {
		std::vector<WCHAR> lower(65536);
		for (unsigned c = 0; c < 65536; c++)
			lower[c] = RtlDowncaseUnicodeChar((WCHAR)c);
		if (!registry_folds_so(lower)) {
			fprintf(stderr, "the registry does not fold names as RtlDowncaseUnicodeChar does\n");
			return 1;
		}
		print_folding(lower);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "code-page") == 0) {
		if (!print_code_page(GetACP())) {
			fprintf(stderr, "code page %u converts ASCII as other bytes, or a unit to more than two\n",
			    GetACP());
			return 1;
		}
		return 0;
	}
	fprintf(stderr, "usage: measure fold|code-page\n");
	return 2;
}
