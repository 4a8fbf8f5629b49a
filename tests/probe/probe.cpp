// PROBE.COM: calls the INT 21h functions the agent and ordinary DOS utilities use, on the
// tree tests/probe_test.cpp lays out as drive C:, and writes one line per call into the
// file its command tail names: the row, the call and its inputs, the carry flag, AX, and
// what else the call gave back. The same program is meant to run on any DOS kernel, so
// that two kernels' outputs can be set side by side (probe_test.cpp lists the differences
// allowed by design). Nothing it prints depends on the moment it runs or on where DOS
// loaded it: segments are printed relative to the program's own, the clock after setting it.
#include <cstdint>

#include "dos16/int21.h"

namespace {

using nuvexa::dos16::offsetOf;
using nuvexa::dos16::ownSegment;

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  uint16_t es = 0;  // in and out; 0 going in means the program's own segment
  bool carry = false;
};

// INT 21h with ES as given (DS stays the program's own).
void dos(Regs& r) {
  uint32_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
  uint16_t es = r.es != 0 ? r.es : ownSegment();
  uint8_t carry = 0;
  asm volatile(
      "pushw %%es\n\t"
      "movw %[es], %%es\n\t"
      "int $0x21\n\t"
      "setc %[carry]\n\t"
      "movw %%es, %[es]\n\t"
      "popw %%es"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si),
        "+D"(di), [carry] "=qm"(carry), [es] "+rm"(es)
      :
      : "memory", "cc");
  r.ax = static_cast<uint16_t>(ax);
  r.bx = static_cast<uint16_t>(bx);
  r.cx = static_cast<uint16_t>(cx);
  r.dx = static_cast<uint16_t>(dx);
  r.si = static_cast<uint16_t>(si);
  r.di = static_cast<uint16_t>(di);
  r.es = es;
  r.carry = carry != 0;
}

// The program segment prefix, at offset 0 of the program's segment: an address the
// compiler must not take for a null pointer.
const uint8_t* psp() {
  uintptr_t zero = 0;
  asm("" : "+r"(zero));
  return reinterpret_cast<const uint8_t*>(zero);
}

// --- The output line ----------------------------------------------------------------

char line[512];
uint16_t used = 0;
uint16_t output = 0;  // the handle of the output file

void put(const char* text) {
  while (*text != 0 && used < sizeof line - 3) line[used++] = *text++;
}

void putChar(char c) {
  if (used < sizeof line - 3) line[used++] = c;
}

void hex(uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) putChar("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
}

void dec(uint32_t value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) putChar(digits[--count]);
}

void dec2(uint32_t value) {
  if (value < 10) putChar('0');
  dec(value);
}

// Printable ASCII as it is, anything else as \xNN.
// With a length, NULs are printed too; without one the string ends at its NUL.
void quoted(const char* text, uint16_t length = 0xFFFF) {
  putChar('`');
  for (uint16_t i = 0; i < length && (length != 0xFFFF || text[i] != 0); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      putChar(static_cast<char>(c));
    } else {
      put("\\x");
      hex(c, 2);
    }
  }
  putChar('`');
}

void reg(const char* name, uint16_t value) {
  putChar(' ');
  put(name);
  putChar('=');
  hex(value, 4);
}

void endLine() {
  line[used++] = '\r';
  line[used++] = '\n';
  Regs r;
  r.ax = 0x4000;
  r.bx = output;
  r.cx = used;
  r.dx = offsetOf(line);
  dos(r);
  used = 0;
}

// "ID call input: CF=c AX=xxxx" and the rest of the line is the caller's.
void begin(const char* id, const char* call, const char* input, const Regs& r) {
  put(id);
  putChar(' ');
  put(call);
  if (input != nullptr) {
    putChar(' ');
    quoted(input);
  }
  put(": CF=");
  putChar(r.carry ? '1' : '0');
  reg("AX", r.ax);
}

void row(const char* id, const char* call, const char* input, const Regs& r) {
  begin(id, call, input, r);
  endLine();
}

// --- Calls --------------------------------------------------------------------------

Regs byName(uint16_t ax, const char* path, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.cx = cx;
  r.dx = offsetOf(path);
  dos(r);
  return r;
}

Regs onHandle(uint16_t ax, uint16_t handle, uint16_t cx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = handle;
  r.cx = cx;
  r.dx = dx;
  dos(r);
  return r;
}

uint8_t record[128];  // the disk transfer area: the find record
uint8_t buffer[256];

void setDta(void* at) {
  Regs r;
  r.ax = 0x1A00;
  r.dx = offsetOf(at);
  dos(r);
}

uint16_t word(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The entry in the find record: name, attribute, time, date, size.
void entry() {
  putChar(' ');
  quoted(reinterpret_cast<const char*>(record + 30));  // NUL-terminated within 13 bytes
  put(" attr=");
  hex(record[21], 2);
  const uint16_t time = word(record + 22);
  const uint16_t date = word(record + 24);
  put(" ");
  dec(1980 + (date >> 9));
  putChar('-');
  dec2((date >> 5) & 15);
  putChar('-');
  dec2(date & 31);
  putChar(' ');
  dec2(time >> 11);
  putChar(':');
  dec2((time >> 5) & 63);
  putChar(':');
  dec2((time & 31) * 2);
  put(" size=");
  dec(static_cast<uint32_t>(word(record + 26)) | static_cast<uint32_t>(word(record + 28)) << 16);
}

// 4Eh then 4Fh to the end: a row per call, the entry on each success.
void listing(const char* id, const char* pattern, uint16_t mask) {
  setDta(record);
  Regs r = byName(0x4E00, pattern, mask);
  for (uint16_t n = 0;; ++n) {
    put(id);
    putChar('.');
    dec(n);
    if (n == 0) {
      put(" 4Eh CX=");
      hex(mask, 2);
      putChar(' ');
      quoted(pattern);
    } else {
      put(" 4Fh");
    }
    put(": CF=");
    putChar(r.carry ? '1' : '0');
    reg("AX", r.ax);
    if (!r.carry) entry();
    endLine();
    if (r.carry || n > 40) break;
    r = Regs{};
    r.ax = 0x4F00;
    dos(r);
  }
}

uint16_t openFile(const char* path, uint8_t mode) {
  const Regs r = byName(static_cast<uint16_t>(0x3D00 | mode), path);
  return r.carry ? 0xFFFF : r.ax;
}

void close(uint16_t handle) {
  (void)onHandle(0x3E00, handle);
}

// The file's size and first bytes, read through a handle of its own.
void contents(const char* id, const char* path) {
  put(id);
  put(" contents ");
  quoted(path);
  const uint16_t handle = openFile(path, 0);
  if (handle == 0xFFFF) {
    put(": not opened");
    endLine();
    return;
  }
  Regs r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = 64;
  r.dx = offsetOf(buffer);
  dos(r);
  put(": CF=");
  putChar(r.carry ? '1' : '0');
  put(" read=");
  dec(r.ax);
  putChar(' ');
  quoted(reinterpret_cast<const char*>(buffer), r.carry ? 0 : r.ax);
  endLine();
  close(handle);
}

void attributes(const char* id, const char* path) {
  const Regs r = byName(0x4300, path);
  begin(id, "4300h", path, r);
  if (!r.carry) reg("CX", r.cx);
  endLine();
}

void write(uint16_t handle, const char* text, uint16_t count) {
  Regs r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = offsetOf(text);
  dos(r);
}

// --- The groups ---------------------------------------------------------------------

// The command tail as DOS left it at PSP:80h; the output file is its first word.
void commandTail() {
  const uint8_t* prefix = psp();
  put("T1 PSP:80h: length=");
  dec(prefix[0x80]);
  put(" tail=");
  quoted(reinterpret_cast<const char*>(prefix + 0x81), prefix[0x80]);
  put(" then=");
  hex(prefix[0x81 + prefix[0x80]], 2);
  endLine();
}

// Item: every function checks its subfunction: 01h and nothing changed.
void subfunctions() {
  Regs r = byName(0x4302, "C:\\FOO.TXT", 0x0007);
  row("S1", "4302h CX=0007", "C:\\FOO.TXT", r);
  attributes("S1.after", "C:\\FOO.TXT");
  r = byName(0x43FF, "C:\\FOO.TXT", 0x0001);
  row("S2", "43FFh CX=0001", "C:\\FOO.TXT", r);
  attributes("S2.after", "C:\\FOO.TXT");
  const uint16_t handle = openFile("C:\\FOO.TXT", 2);
  r = onHandle(0x5702, handle, 0x0000, 0x0021);
  row("S3", "5702h CX=0000 DX=0021", "C:\\FOO.TXT", r);
  r = onHandle(0x5700, handle);
  begin("S3.after", "5700h", "C:\\FOO.TXT", r);
  reg("CX", r.cx);
  reg("DX", r.dx);
  endLine();
  r = onHandle(0x4203, handle);
  row("S4", "4203h CX:DX=0", "C:\\FOO.TXT", r);
  close(handle);
  r = Regs{};
  r.ax = 0x3309;
  dos(r);
  row("S5", "3309h", nullptr, r);
}

// Item: seek, then write; a zero-byte write cuts at the position.
void seeking() {
  Regs r = byName(0x3C00, "C:\\SEEK.DAT", 0);
  const uint16_t handle = r.ax;
  row("K1", "3Ch", "C:\\SEEK.DAT", r);
  write(handle, "0123456789", 10);
  const struct {
    const char* id;
    uint16_t ax;
    uint16_t cx, dx;
    const char* call;
  } seeks[] = {
      {"K2", 0x4200, 0, 5, "4200h CX:DX=00000005"},
      {"K3", 0x4201, 0, 2, "4201h CX:DX=00000002"},
      {"K4", 0x4202, 0xFFFF, 0xFFFE, "4202h CX:DX=FFFFFFFE"},
      {"K5", 0x4202, 0, 4, "4202h CX:DX=00000004"},
      {"K6", 0x4200, 0, 5, "4200h CX:DX=00000005"},
  };
  for (const auto& s : seeks) {
    r = onHandle(s.ax, handle, s.cx, s.dx);
    begin(s.id, s.call, nullptr, r);
    if (!r.carry) reg("DX", r.dx);
    endLine();
  }
  r = onHandle(0x4000, handle, 0, offsetOf(buffer));
  row("K7", "40h CX=0 at 5", nullptr, r);
  r = onHandle(0x4202, handle, 0, 3);
  write(handle, "END", 3);
  close(handle);
  contents("K8", "C:\\SEEK.DAT");
  const uint16_t again = openFile("C:\\SEEK.DAT", 0);
  r = onHandle(0x4200, again, 0xFFFF, 0xFFFB);
  begin("K9", "4200h CX:DX=FFFFFFFB", nullptr, r);
  reg("DX", r.dx);
  endLine();
  r = onHandle(0x4201, again, 0, 6);
  begin("K10", "4201h CX:DX=00000006", nullptr, r);
  reg("DX", r.dx);
  endLine();
  r = onHandle(0x3F00, again, 4, offsetOf(buffer));
  begin("K11", "3Fh CX=4", nullptr, r);
  putChar(' ');
  quoted(reinterpret_cast<const char*>(buffer), r.carry ? 0 : r.ax);
  endLine();
  close(again);
}

// Item: the clock as the program set it; the set forms refuse what is no date or time.
void clock() {
  const struct {
    const char* id;
    uint16_t ax, cx, dx;
    const char* call;
  } sets[] = {
      {"C1", 0x2B00, 2022, 0x020D, "2Bh 2022-02-13"},
      {"C2", 0x2B00, 2022, 0x021E, "2Bh 2022-02-30"},
      {"C3", 0x2B00, 1979, 0x0101, "2Bh 1979-01-01"},
      {"C4", 0x2D00, 0x0A14, 0x1E00, "2Dh 10:20:30.00"},
      {"C5", 0x2D00, 0x1800, 0x0000, "2Dh 24:00:00.00"},
  };
  for (const auto& s : sets) {
    Regs r;
    r.ax = s.ax;
    r.cx = s.cx;
    r.dx = s.dx;
    dos(r);
    put(s.id);
    putChar(' ');
    put(s.call);
    put(": AL=");
    hex(r.ax & 0xFF, 2);
    endLine();
  }
  Regs r;
  r.ax = 0x2A00;
  dos(r);
  put("C6 2Ah: AL=");
  hex(r.ax & 0xFF, 2);
  reg("CX", r.cx);
  reg("DX", r.dx);
  endLine();
  r = Regs{};
  r.ax = 0x2C00;
  dos(r);
  // Hours and minutes only: the seconds move on while the probe runs.
  put("C7 2Ch: CH:CL=");
  dec2(r.cx >> 8);
  putChar(':');
  dec2(r.cx & 0xFF);
  endLine();
}

void version() {
  Regs r;
  r.ax = 0x3000;
  dos(r);
  begin("V1", "3000h", nullptr, r);
  reg("BX", r.bx);
  reg("CX", r.cx);
  endLine();
  r = Regs{};
  r.ax = 0x3306;
  dos(r);
  begin("V2", "3306h", nullptr, r);
  reg("BX", r.bx);
  reg("DX", r.dx);
  endLine();
  r = Regs{};
  r.ax = 0x1900;
  dos(r);
  begin("V3", "19h", nullptr, r);
  endLine();
}

// Duplicate handles share one position; commit; bad handles.
void handles() {
  Regs r = byName(0x3C00, "C:\\DUP.DAT", 0);
  const uint16_t first = r.ax;
  r = onHandle(0x4500, first);
  const uint16_t copy = r.ax;
  begin("H1", "45h", nullptr, r);
  put(copy == first + 1 ? " (next handle)" : " (another handle)");
  endLine();
  write(first, "abc", 3);
  write(copy, "def", 3);
  r = onHandle(0x6800, copy);
  row("H2", "68h", nullptr, r);
  contents("H2.after", "C:\\DUP.DAT");
  r = onHandle(0x3E00, first);
  row("H3", "3Eh first", nullptr, r);
  write(copy, "g", 1);
  const uint16_t other = openFile("C:\\FOO.TXT", 0);
  Regs force;
  force.ax = 0x4600;
  force.bx = other;
  force.cx = copy;
  dos(force);
  row("H4", "46h FOO.TXT onto the copy", nullptr, force);
  contents("H4.after", "C:\\DUP.DAT");
  r = onHandle(0x3F00, copy, 3, offsetOf(buffer));
  Regs second = onHandle(0x3F00, other, 4, offsetOf(buffer) + 3);
  begin("H5", "3Fh 3 then 4 on both", nullptr, second);
  putChar(' ');
  quoted(reinterpret_cast<const char*>(buffer), 7);
  endLine();
  close(copy);
  close(other);
  row("H6", "45h BX=0013", nullptr, onHandle(0x4500, 19));
  row("H7", "68h BX=0013", nullptr, onHandle(0x6800, 19));
  row("H8", "3Eh BX=0013", nullptr, onHandle(0x3E00, 19));
}

// Get and set the disk transfer address.
void transferArea() {
  Regs r;
  r.ax = 0x2F00;
  dos(r);
  put("A1 2Fh: ES=");
  put(r.es == ownSegment() ? "own" : "other");
  reg("BX", r.bx);
  endLine();
  setDta(buffer);
  r = Regs{};
  r.ax = 0x2F00;
  dos(r);
  put("A2 1Ah then 2Fh: ES=");
  put(r.es == ownSegment() ? "own" : "other");
  put(r.bx == offsetOf(buffer) ? " BX=as set" : " BX=not as set");
  endLine();
}

// Memory blocks. A program started from the command line owns all the memory there is.
void memory() {
  const uint16_t own = ownSegment();
  Regs r;
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  dos(r);
  begin("M1", "48h BX=FFFF", nullptr, r);
  putChar(' ');
  put(r.bx == 0 ? "BX=0000" : "BX=some");
  endLine();
  r = Regs{};
  r.ax = 0x4A00;
  r.bx = 0x1000;
  r.es = own;
  dos(r);
  row("M2", "4Ah ES=own BX=1000", nullptr, r);
  r = Regs{};
  r.ax = 0x4800;
  r.bx = 0x0100;
  dos(r);
  const uint16_t block = r.ax;
  put("M3 48h BX=0100: CF=");
  putChar(r.carry ? '1' : '0');
  put(" AX-own=");
  hex(static_cast<uint16_t>(block - own), 4);
  endLine();
  r = Regs{};
  r.ax = 0x4A00;
  r.bx = 0x0200;
  r.es = block;
  dos(r);
  row("M4", "4Ah ES=block BX=0200", nullptr, r);
  r = Regs{};
  r.ax = 0x4A00;
  r.bx = 0x0080;
  r.es = block;
  dos(r);
  row("M5", "4Ah ES=block BX=0080", nullptr, r);
  r = Regs{};
  r.ax = 0x4900;
  r.es = block;
  dos(r);
  row("M6", "49h ES=block", nullptr, r);
  r = Regs{};
  r.ax = 0x4800;
  r.bx = 0x0040;
  dos(r);
  put("M7 48h BX=0040: CF=");
  putChar(r.carry ? '1' : '0');
  put(" AX-own=");
  hex(static_cast<uint16_t>(r.ax - own), 4);
  endLine();
  r = Regs{};
  r.ax = 0x4900;
  r.es = static_cast<uint16_t>(own + 5);
  dos(r);
  row("M8", "49h ES=own+5", nullptr, r);
}

// Item: registers after success: 47h AX=0100h and only the string and its NUL written;
// find-first and find-next AX=0000h.
void registers() {
  Regs r = byName(0x3B00, "C:\\SUB");
  row("R1", "3Bh", "C:\\SUB", r);
  for (uint8_t& b : buffer) b = '#';
  r = Regs{};
  r.ax = 0x4700;
  r.dx = 0;
  r.si = offsetOf(buffer);
  dos(r);
  begin("R2", "47h DL=00", nullptr, r);
  putChar(' ');
  quoted(reinterpret_cast<const char*>(buffer), 64);
  uint16_t untouched = 0;
  for (uint16_t i = 0; i < 64; ++i)
    untouched = static_cast<uint16_t>(untouched + (buffer[i] == '#'));
  put(" untouched=");
  dec(untouched);
  endLine();
  r = byName(0x3B00, "C:\\");
  row("R3", "3Bh", "C:\\", r);
  listing("R4", "C:\\FOO.TXT", 0x37);
}

// Item: path forms. A path that ends in "." or ".." names a folder.
void pathListings() {
  listing("P4", "C:\\SUB\\.", 0x37);
  listing("P5", "C:\\SUB\\DEEP\\..", 0x37);
}

void pathForms() {
  row("P1", "39h", "C:\\NEWDIR3\\.", byName(0x3900, "C:\\NEWDIR3\\."));
  attributes("P1.after", "C:\\NEWDIR3");
  row("P2", "39h", "C:\\", byName(0x3900, "C:\\"));
  row("P3", "39h", "C:\\SUB\\.", byName(0x3900, "C:\\SUB\\."));
  row("P6", "39h", "C:\\SP ACE", byName(0x3900, "C:\\SP ACE"));
  row("P7", "3Ch", "C:\\A B.TXT", byName(0x3C00, "C:\\A B.TXT"));
  row("P8", "3Ah", "C:\\NEWDIR3", byName(0x3A00, "C:\\NEWDIR3"));
}

// Item: a folder deeper than a current directory may be, listed by its path.
void deepPath() {
  const char* deep =
      "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";
  char pattern[96];
  uint16_t n = 0;
  for (const char* c = deep; *c != 0; ++c) pattern[n++] = *c;
  for (const char* c = "\\*.*"; *c != 0; ++c) pattern[n++] = *c;
  pattern[n] = 0;
  listing("L1", pattern, 0x37);
  contents(
      "L2",
      "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\D.TXT");
  row("L3", "3Bh", deep, byName(0x3B00, deep));
}

// Item: free space, from the drive's own size (the test gives C: a limit).
void freeSpace() {
  const struct {
    const char* id;
    uint16_t dl;
    const char* call;
  } drives[] = {{"Q1", 3, "36h DL=03"}, {"Q2", 0, "36h DL=00"}, {"Q3", 11, "36h DL=0B"}};
  for (const auto& d : drives) {
    Regs r;
    r.ax = 0x3600;
    r.dx = d.dl;
    dos(r);
    begin(d.id, d.call, nullptr, r);
    if (r.ax != 0xFFFF) {
      reg("BX", r.bx);
      reg("CX", r.cx);
      reg("DX", r.dx);
    }
    endLine();
  }
}

// The files and folders the agent deals in: listings, then create, write, read, rename,
// delete, dates.
void listings() {
  listing("F1", "C:\\*.*", 0x37);
  listing("F2", "C:\\SUB\\*.*", 0x37);
  listing("F3", "C:\\*.TXT", 0x00);
  listing("F4", "C:\\NOPE\\*.*", 0x37);
  listing("F5", "C:\\NOPE.*", 0x37);
  contents("F6", "C:\\SUB\\A.TXT");
}

void files() {
  Regs r = byName(0x3C00, "C:\\NEW.TXT", 0);
  const uint16_t handle = r.ax;
  row("F7", "3Ch", "C:\\NEW.TXT", r);
  write(handle, "new file", 8);
  r = onHandle(0x5701, handle, 0x528F, 0x1ECF);  // 1995-06-15 10:20:30
  row("F8", "5701h", "C:\\NEW.TXT", r);
  close(handle);
  listing("F9", "C:\\NEW.TXT", 0x37);
  Regs rename;
  rename.ax = 0x5600;
  rename.dx = offsetOf("C:\\NEW.TXT");
  rename.di = offsetOf("C:\\SUB\\MOVED.TXT");
  dos(rename);
  row("F10", "56h to C:\\SUB\\MOVED.TXT", "C:\\NEW.TXT", rename);
  contents("F11", "C:\\SUB\\MOVED.TXT");
  row("F12", "41h", "C:\\SUB\\MOVED.TXT", byName(0x4100, "C:\\SUB\\MOVED.TXT"));
  row("F13", "41h", "C:\\SUB\\MOVED.TXT", byName(0x4100, "C:\\SUB\\MOVED.TXT"));
  row("F14", "4301h CX=0001", "C:\\FOO.TXT", byName(0x4301, "C:\\FOO.TXT", 0x0001));
  row("F15", "3Dh AL=01", "C:\\FOO.TXT", byName(0x3D01, "C:\\FOO.TXT"));
  row("F16", "4301h CX=0020", "C:\\FOO.TXT", byName(0x4301, "C:\\FOO.TXT", 0x0020));
  row("F17", "3Ah", "C:\\SUB", byName(0x3A00, "C:\\SUB"));
  row("F18", "3Dh AL=00", "C:\\NOPE.TXT", byName(0x3D00, "C:\\NOPE.TXT"));
  row("F19", "3Dh AL=00", "C:\\NOPE\\X.TXT", byName(0x3D00, "C:\\NOPE\\X.TXT"));
}

}  // namespace

int main() {
  // The output file is the first word of the command tail.
  const uint8_t* prefix = psp();
  char name[80];
  uint16_t n = 0;
  for (uint16_t i = 0; i < prefix[0x80] && n < sizeof name - 1; ++i) {
    const char c = static_cast<char>(prefix[0x81 + i]);
    if (c == ' ' && n == 0) continue;
    if (c == ' ') break;
    name[n++] = c;
  }
  name[n] = 0;
  if (n == 0) return 1;
  const Regs made = byName(0x3C00, name, 0);
  if (made.carry) return 2;
  output = made.ax;
  // Folders' dates are the test's until the probe writes into them: the groups that list
  // them come first.
  commandTail();
  transferArea();
  freeSpace();
  listings();
  pathListings();
  deepPath();
  subfunctions();
  registers();
  pathForms();
  files();
  seeking();
  clock();
  version();
  handles();
  memory();
  close(output);
  return 0;
}
