// One row of the entry table: a kind, its procedure and that procedure's parameters (only
// the named procedure's struct is read). Complete only after the wireless parameter structs,
// so it is reached through device/entry_table.h.
#pragma once

#ifndef ISP_DEVICE_WIRELESS_PARAMS_DECLARED
#error "include device/entry_table.h"
#endif

#include <cstdint>

#include "device/entry_procedures.h"

namespace isp::device {

struct EntryRow {
  std::uint8_t kind = 0;
  EntryProcedure procedure = EntryProcedure::SingleString;
  SingleStringParams singleString{};
  SpeedScanParams speedScan{};
  SpeedSteppingParams speedStepping{};
  ServiceFunctionParams serviceFunction{};
  BothModeStringParams bothModeString{};
  HandshakeParams handshake{};
  ShortStringParams shortString{};
  ModemPreludeParams modemPrelude{};
  TripleAttemptParams tripleAttempt{};
  TesterParams tester{};
  CardBusParams cardBus{};
  MultiSpeedParams multiSpeed{};
  HexFrameParams hexFrame{};
  CharByCharParams charByChar{};
  EthernetParams ethernet{};
  KeyExchangeParams keyExchange{};
  WirelessParams wireless{};
  RelayParams relay{};
  UsbParams usb{};
};

}  // namespace isp::device
