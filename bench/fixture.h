/*
 * The benchmark's fixture, the same wherever it is built: group g holds
 * 1,000 values with the same names for the same g.  A wide part of 60 keys
 * of 10 values each, keyed by GUIDs and product words, and a deep part, a
 * chain of 20 keys of 20 values each.  Groups sit under 50 vendor keys, so
 * that level grows wide as well.  The registry it is built in comes as
 * three calls.
 */
#ifndef BENCH_FIXTURE_H
#define BENCH_FIXTURE_H

#include <stdio.h>
#include <string.h>

struct fixture_ops {
	void *(*create)(void *parent, const char *name);
	void (*value)(void *key, const char *name, unsigned data);
	void (*close)(void *key);
};

static const char *const words[] = {
	"Install", "Location", "Display", "Name", "Version", "Publisher",
	"Uninstall", "String", "Estimated", "Size", "Language", "Help", "Link",
	"Path", "Default", "Icon", "Shell", "Open", "Command", "Cache", "Enabled",
	"Policy", "Timeout", "Window", "Position", "Recent", "File", "List",
};

/* The same pseudo-random names for the same group on every run. */
static unsigned long long rng;

static unsigned
next(unsigned n)
{
	rng ^= rng << 13;
	rng ^= rng >> 7;
	rng ^= rng << 17;
	return (unsigned)(rng % n);
}

/* A name of one to four words, sometimes numbered: 4 to 40 characters. */
static void
word_name(char *buf, size_t size)
{
	unsigned i, n = 1 + next(4);

	buf[0] = '\0';
	for (i = 0; i < n; i++)
		strncat(buf, words[next(sizeof(words) / sizeof(words[0]))],
		    size - strlen(buf) - 1);
	if (next(3) == 0)
		snprintf(buf + strlen(buf), size - strlen(buf), "%u", next(1000));
}

static void
guid_name(char *buf, size_t size)
{
	snprintf(buf, size, "{%08X-%04X-%04X-%04X-%04X%08X}", next(0xffffffffu),
	    next(0x10000), next(0x10000), next(0x10000), next(0x10000),
	    next(0xffffffffu));
}

static void
add_values(const struct fixture_ops *ops, void *k, int count)
{
	char name[64];
	int i;

	for (i = 0; i < count; i++) {
		word_name(name, sizeof(name));
		snprintf(name + strlen(name), sizeof(name) - strlen(name), " %d", i);
		ops->value(k, name, (unsigned)i);
	}
}

static void
add_group(const struct fixture_ops *ops, void *top, unsigned g)
{
	char name[64];
	void *vendor, *product, *k, *deep;
	int i;

	rng = 0x9E3779B97F4A7C15ull ^ ((unsigned long long)g << 20 | g);
	snprintf(name, sizeof(name), "Vendor %02u", g % 50);
	vendor = ops->create(top, name);
	snprintf(name, sizeof(name), "Product %u", g);
	product = ops->create(vendor, name);
	for (i = 0; i < 60; i++) {
		if (i % 2 == 0)
			guid_name(name, sizeof(name));
		else
			word_name(name, sizeof(name));
		k = ops->create(product, name);
		add_values(ops, k, 10);
		ops->close(k);
	}
	k = ops->create(product, "Deep");
	for (i = 0; i < 20; i++) {
		word_name(name, sizeof(name));
		deep = ops->create(k, name);
		ops->close(k);
		k = deep;
		add_values(ops, k, 20);
	}
	ops->close(k);
	ops->close(product);
	ops->close(vendor);
}

#endif
