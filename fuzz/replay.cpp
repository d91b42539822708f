// Replays every input in the folders or files named, as the fuzzer would
// run them: a regression suite for what fuzzing has found.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return 0;
	std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput((const uint8_t *)data.data(), data.size());
	return 1;
}

int main(int argc, char **argv)
{
	int n = 0;
	for (int i = 1; i < argc; i++) {
		DIR *d = opendir(argv[i]);
		if (d == nullptr) {
			n += replay(argv[i]);
			continue;
		}
		std::vector<std::string> names;
		while (struct dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(std::string(argv[i]) + "/" + e->d_name);
		closedir(d);
		for (const std::string &p : names)
			n += replay(p);
	}
	printf("%d inputs replayed\n", n);
	return n > 0 ? 0 : 1;
}
