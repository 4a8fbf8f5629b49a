// The little of a C and C++ run-time that the compiled agent calls: NUVEXA.COM has no
// library to link against.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memset(void* destination, int value, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  while (count-- > 0) *d++ = static_cast<unsigned char>(value);
  return destination;
}

// One string instruction (DS and ES are both the program's segment).
void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    while (count-- > 0) *d++ = *s++;
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Static objects are never destroyed: the program ends with INT 21h 4Ch, and nothing needs
// tearing down first.
int atexit(void (*)()) {
  return 0;
}

// A pure virtual function called: nothing sensible is left to do but end.
void __cxa_pure_virtual() {
  asm volatile("movw $0x4cff, %%ax\n\tint $0x21" : : : "eax", "memory");
  for (;;) {
  }
}

}  // extern "C"
