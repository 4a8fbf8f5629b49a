// The code bytes of the mailbox ring and the layout of the mailbox in the window. Shared by
// the agent and the host library: both sides must agree on every value, byte for byte.
#pragma once

#include <cstdint>

namespace nuvexa {

inline constexpr uint8_t SLOT_FREE = 0x00;
inline constexpr uint8_t REPLY_WRITE_FAILED = 0x01;
inline constexpr uint8_t HOST_CANCEL = 0x01;
inline constexpr uint8_t CMD_RESET = 0x0E;
inline constexpr uint8_t CMD_QUIT = 0x0F;
inline constexpr uint8_t CMD_RECEIVE_FILE = 0x10;
inline constexpr uint8_t HOST_BLOCK = 0x11;
inline constexpr uint8_t HOST_LAST_BLOCK = 0x12;
inline constexpr uint8_t HOST_FAILURE_SEEN = 0x13;
inline constexpr uint8_t CMD_SEND_FILE = 0x20;
inline constexpr uint8_t MSG_BLOCK = 0x21;
inline constexpr uint8_t MSG_LAST_BLOCK = 0x22;
inline constexpr uint8_t CMD_FIND_NEXT = 0x30;
inline constexpr uint8_t REPLY_OK = 0x31;
inline constexpr uint8_t REPLY_FAIL = 0x32;
inline constexpr uint8_t CMD_LIST_AGAIN = 0x33;
inline constexpr uint8_t CMD_PROBE_DIR = 0x34;
inline constexpr uint8_t CMD_LIST_DIR = 0x35;
inline constexpr uint8_t CMD_MAKE_DIR = 0x40;
inline constexpr uint8_t CMD_CHANGE_DIR = 0x41;
inline constexpr uint8_t CMD_REMOVE_DIR = 0x42;
inline constexpr uint8_t CMD_DELETE_FILE = 0x43;
inline constexpr uint8_t CMD_CURRENT_DIR = 0x44;
inline constexpr uint8_t CMD_PUSH_SEARCH = 0x50;
inline constexpr uint8_t CMD_POP_SEARCH = 0x51;
inline constexpr uint8_t MSG_FILE_STAMP = 0x60;
inline constexpr uint8_t HOST_FILE_STAMP = 0x61;
inline constexpr uint8_t MSG_FILE_ATTR = 0x62;
inline constexpr uint8_t HOST_FILE_ATTR = 0x63;
inline constexpr uint8_t CMD_LIST_DRIVES = 0x70;
inline constexpr uint8_t MSG_DRIVE = 0x71;
inline constexpr uint8_t MSG_DRIVES_END = 0x72;

// Entry types in an entry record.
inline constexpr uint8_t ENTRY_DIRECTORY = 0x10;
inline constexpr uint8_t ENTRY_FILE = 0x05;

// The signature, a counted string the host places in the window; also the banner.
inline constexpr char kSignature[] = "Nuvexa V3.2.5";
inline constexpr uint8_t kSignatureLength = 13;
// The signature is looked for at offsets 0 .. kLocateLast.
inline constexpr uint16_t kLocateLast = 10000;

// Mailbox layout, relative to the anchor (the offset of the signature).
inline constexpr uint16_t kRingSize = 24;
inline constexpr uint16_t kDataSize = 130;
inline constexpr uint16_t kDataStart = kRingSize;                              // slot 0's data area
inline constexpr uint16_t kPassFlag = kDataStart + kRingSize * kDataSize + 2;  // 3146
inline constexpr uint16_t kSlotIndex = kPassFlag + 1;                          // 3147
inline constexpr uint16_t kMailboxSpan = kSlotIndex + 1;  // bytes from the anchor
// A block of file data carried in one slot.
inline constexpr uint16_t kBlockSize = 128;
// Strings from the host are cut to this many characters.
inline constexpr uint8_t kMaxName = 79;

inline constexpr uint16_t codeOffset(uint16_t anchor, uint16_t slot) {
  return static_cast<uint16_t>(anchor + slot);
}
inline constexpr uint16_t dataOffset(uint16_t anchor, uint16_t slot) {
  return static_cast<uint16_t>(anchor + kDataStart + kDataSize * slot);
}

static_assert(kPassFlag == 3146 && kSlotIndex == 3147);

}  // namespace nuvexa
