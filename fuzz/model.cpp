// The README's rules, applied to the tree of the in-memory registry:
// roots in their order, subtrees before values, names as the code page
// prints them, links followed unless they loop, each key entered through
// links at most LINK_FOLLOW_LIMIT times in a root, and what fails left out.
#include <unordered_map>
#include <vector>

#include "bounds.h"
#include "memregistry_control.h"
#include "model.h"

namespace {

const int depth_limit = 1024;
const int link_limit = LINK_FOLLOW_LIMIT;
using memreg::longest_key_name;
using memreg::longest_value_name;

std::u16string folded(const std::u16string &s)
{
	std::u16string f = s;
	for (char16_t &c : f)
		if (c >= 'a' && c <= 'z')
			c = (char16_t)(c - 'a' + 'A');
	return f;
}

// Whether key a lies above key b.  The double holds each key once, so a
// key's full name and the key itself tell the same.
bool lies_above(const memreg::Key *a, const memreg::Key *b)
{
	while ((b = b->parent) != nullptr)
		if (b == a)
			return true;
	return false;
}

// A name as it prints: the code page's bytes, up to the first NUL.
std::string printed(const std::u16string &name)
{
	std::string s = memreg::ansi(name);
	return s.substr(0, s.find('\0'));
}

// Appends s as a text-mode stream writes it: each line feed as CR LF.
void put_text(std::string &out, const std::string &s)
{
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
}

struct Walk {
	Expected *e;
	long long number;
	std::string root;
	std::unordered_map<const memreg::Key *, int> entered;
	std::vector<const memreg::Key *> followed;
	const Counted &counted;

	// Field 2 of a line: the root's name, a backslash and the key's path.
	void put_key(std::string &out, const std::string &path)
	{
		out += root;
		out += '\\';
		put_text(out, path);
	}

	void line(const std::string &path, const std::u16string &name, bool through_links)
	{
		e->through_links.push_back(through_links);
		std::string n = printed(name);
		std::string &out = e->out;
		out += std::to_string(++number);
		out += '\t';
		put_key(out, path);
		out += '\t';
		put_text(out, n.empty() ? "@" : n);
		out += "\r\n";
	}

	bool is_link_value(const memreg::Value &v)
	{
		return v.type == REG_LINK && folded(v.name) == u"SYMBOLICLINKVALUE";
	}

	// Follows the link k at path when the README says so.
	bool follow(const memreg::Key *k, std::string &path, int depth)
	{
		const memreg::Key *t = memreg::target_of(k);
		if (t == nullptr || t->denied)
			return false;
		if (t == k || lies_above(t, k))
			return false;
		for (const memreg::Key *f : followed)
			if (lies_above(t, f))
				return false;
		if (entered[t] >= link_limit) {
			e->bound_met = true;
			return false;
		}
		entered[t]++;
		followed.push_back(k);
		key(t, path, depth, false, true);
		followed.pop_back();
		return true;
	}

	// path is the key's, and each subkey's while it is walked.
	void key(const memreg::Key *k, std::string &path, int depth, bool maybe_link, bool through_links)
	{
		Expected::Cost &cost = e->costs[k];
		cost.walks++;
		cost.queries++;
		if (k->query_fails)
			return;
		if (counted.count(k) > 0) {
			std::string field;
			put_key(field, path);
			e->walks[field]++;
			e->fields[k].insert(field);
		}
		if (maybe_link && k->subkeys.empty() && k->values.size() == 1) {
			// Value 0, read to tell a link, is the first one listed.
			cost.value_reads++;
			if (k->value_faults.count(0) == 0 && k->values[0].name.size() <= longest_value_name) {
				if (is_link_value(k->values[0]) && !through_links) {
					std::string field;
					put_key(field, path);
					e->link_paths.insert(field);
				}
				if (is_link_value(k->values[0]) && follow(k, path, depth))
					return;
				// Whether a link is followed can hang on the bound.
				line(path, k->values[0].name, through_links || is_link_value(k->values[0]));
				cost.unsettled_queries++;
				cost.unsettled_value_reads++;
			} else {
				cost.value_reads++;
			}
			cost.queries++;
			return;
		}
		cost.reads_subkeys = depth < depth_limit;
		if (depth < depth_limit && !k->subkeys.empty()) {
			cost.queries++;
			cost.subkey_reads += (unsigned)k->subkeys.size();
			bool any = false;
			for (size_t i = 0; i < k->subkeys.size(); i++)
				any = any || (k->subkey_faults.count((DWORD)i) == 0 &&
				    k->subkeys[i]->name.size() <= longest_key_name);
			if (any) {
				cost.unsettled_queries++;
				cost.unsettled_subkey_reads += (unsigned)k->subkeys.size();
			}
		}
		if (!k->values.empty()) {
			cost.queries++;
			cost.value_reads += (unsigned)k->values.size();
			bool any = false;
			for (size_t i = 0; i < k->values.size(); i++)
				any = any || (k->value_faults.count((DWORD)i) == 0 &&
				    k->values[i].name.size() <= longest_value_name);
			if (any) {
				cost.unsettled_queries++;
				cost.unsettled_value_reads += (unsigned)k->values.size();
			}
		}
		if (depth < depth_limit) {
			for (size_t i = 0; i < k->subkeys.size(); i++) {
				const memreg::Key *s = k->subkeys[i].get();
				if (k->subkey_faults.count((DWORD)i) || s->name.size() > longest_key_name)
					continue;
				if (through_links) {
					int &n = entered[s];
					if (n >= link_limit) {
						e->bound_met = true;
						continue;
					}
					n++;
				}
				if (s->denied || s->name.empty())
					continue;
				size_t len = path.size();
				if (depth > 0)
					path += '\\';
				path += printed(s->name);
				key(s, path, depth + 1, true, through_links);
				path.resize(len);
			}
		}
		for (size_t i = 0; i < k->values.size(); i++)
			if (k->value_faults.count((DWORD)i) == 0 && k->values[i].name.size() <= longest_value_name)
				line(path, k->values[i].name, through_links);
	}
};

}

const std::vector<std::pair<HKEY, const char *>> &listed_roots()
{
	static const std::vector<std::pair<HKEY, const char *>> roots = {
		{ HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG" },
		{ HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT" },
		{ HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE" },
		{ HKEY_CURRENT_USER, "HKEY_CURRENT_USER" },
		{ HKEY_USERS, "HKEY_USERS" },
	};
	return roots;
}

Expected model_listing(long long first_number, const Counted &counted)
{
	Expected e;
	long long number = first_number;
	for (const auto &r : listed_roots()) {
		Walk w{ &e, number, r.second, {}, {}, counted };
		const memreg::Key *k = memreg::key(r.first);
		std::string path;
		if (!k->denied)
			w.key(k, path, 0, false, false);
		number = w.number;
	}
	return e;
}

Expected model_subtree(const memreg::Key *k, const std::string &root, const std::string &path,
    long long first_number, const Counted &counted)
{
	Expected e;
	int depth = !path.empty();
	for (char c : path)
		depth += c == '\\';
	// The narrow open takes at most 260 characters.
	if (path.size() > 260 || k->denied)
		return e;
	Walk w{ &e, first_number, root, {}, {}, counted };
	std::string p = path;
	w.key(k, p, depth, false, false);
	return e;
}
