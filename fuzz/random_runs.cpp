// Runs a fuzz target on inputs of random bytes from a fixed seed, where no
// libFuzzer is: RUNS inputs of up to 256 bytes each.
//
//   TARGET [RUNS [SEED]]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
	unsigned long runs = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100000;
	uint64_t x = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1;
	uint8_t data[256];

	for (unsigned long r = 0; r < runs; r++) {
		size_t n;
		// xorshift64*: the same inputs on every machine.
		x ^= x >> 12;
		x ^= x << 25;
		x ^= x >> 27;
		n = (size_t)((x * 0x2545F4914F6CDD1Dull) >> 56);
		for (size_t i = 0; i < n; i++) {
			x ^= x >> 12;
			x ^= x << 25;
			x ^= x >> 27;
			data[i] = (uint8_t)((x * 0x2545F4914F6CDD1Dull) >> 56);
		}
		LLVMFuzzerTestOneInput(data, n);
	}
	printf("%lu inputs run\n", runs);
	return 0;
}
