// Everything the tool knows of each hardware kind, one row per kind in code order: its names,
// its ISP entry procedure with the procedure's parameters and strings, its prompts, its link
// speeds and what the cycle does differently for it. The link, the cycle, the firmware
// catalogue and the device simulator ask the row; no kind number stands in their code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/baud_codes.h"
#include "device/device_constants.h"
#include "device/entry_procedures.h"
#include "device/entry_table_wireless.h"

namespace isp::device {

namespace kind_rows {
// Rows name their link speed by position in kSpeedSettings.
static_assert(kSpeedSettings[0].bitsPerSecond == 6400 && kSpeedSettings[1].bitsPerSecond == 19200 &&
              kSpeedSettings[2].bitsPerSecond == 38400 &&
              kSpeedSettings[3].bitsPerSecond == 115200);

// The rows as written: a list text or caption left empty is the name.
// clang-format off
inline constexpr KindRow kWritten[] = {
    {.kind = 1, .name = "LCD keypad 1",
     .procedure = SingleStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2, .drainAfterRestartOpen = true},
     .entryString = "ISP-LCDKEYPAD-01",
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFF6, .baudCode = kBaud38400}},
    {.kind = 2, .name = "Control panel 2",
     .procedure = ServiceFunctionParams{.code = kBaud38400, .restartCode = kBaud19200},
     .servicePrompt = "Enter service mode and run service functions  11, 12, 13, 15  in this order",
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFF3, .baudCode = kBaud57600}},
    {.kind = 3, .name = "Trunking card 3",
     .procedure = SpeedSteppingParams{},
     .entryString = "TRUNK-CARD3-ISP!"},
    {.kind = 4, .name = "Panel board 4 (revisions 1 to 3)",
     .procedure = ServiceFunctionParams{.code = kBaud9600, .restartCode = kBaud19200, .openEndedWithRestart = true},
     .servicePrompt = "Enter service mode and run service function 244"},
    {.kind = 5, .name = "Tester 5",
     .procedure = SingleStringParams{.code = kBaud19200, .restartCode = kBaud9600, .speedWord = 0xFFEC},
     .entryString = "TESTER5 ISP GO\r\n"},
    {.kind = 6, .name = "Synoptic board 6",
     .procedure = BothModeStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2},
     .entryString = "S\xFF" "Y\xFF" "N\xFF" "O\xFF" "P\xFF" "T\xFF" "I\xFF" "K\xFF",
     .randomPair = true},
    {.kind = 7, .name = "LCD keypad 7",
     .procedure = HandshakeParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2},
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFD9, .baudCode = kBaud9600}},
    {.kind = 8, .name = "Trunking controller 8",
     .procedure = SpeedSteppingParams{},
     .entryString = "TRUNK-CTRL8-ISP!"},
    {.kind = 9, .name = "LCD keypad 9",
     .procedure = SingleStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2},
     .entryString = "K\xFF" "9\xFF" "L\xFF" "C\xFF" "D\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {.kind = 10, .name = "Splitter 10",
     .procedure = ShortStringParams{.code = kBaud9600, .markCode = kBaud19200},
     .entryString = std::string_view("\xFF\xFF\xFF\xFF\x01\x0A\x03", 7)},
    {.kind = 11, .name = "ISDN module 11",
     .procedure = ModemPreludeParams{.code = kBaud9600, .restartCode = kBaud19200, .speedWord = 0xFFB2},
     .entryString = "ISDN11-MODEM-ISP",
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFF3, .baudCode = kBaud57600}},
    {.kind = 12, .name = "GSM module 12 (GM47)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-GM47-ISP-M12",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 13, .name = "Detector tester 13",
     .procedure = SingleStringParams{.code = kBaud19200, .restartCode = kBaud19200, .speedWord = 0xFFD9},
     .entryString = "DETTEST13-ISPGO!"},
    {.kind = 14, .name = "Receiver card 14",
     .procedure = CardBusParams{.request = "RQP", .reply = "isp", .restartCode = kBaud19200, .normalCode = kBaud57600},
     .cardAddressAfterOk = true,
     .takesProgramOf = 15},
    {.kind = 15, .name = "Receiver card 15",
     .procedure = CardBusParams{.request = "RQJ", .reply = "isj", .altRequest = "RQP", .altReply = "isp", .restartCode = kBaud19200, .normalCode = kBaud57600},
     .cardAddressAfterOk = true},
    {.kind = 16, .name = "Trunking card 16",
     .procedure = CardBusParams{.request = "RQT", .reply = "ist", .restartCode = kBaud9600, .normalCode = kBaud28800},
     .cardAddressAfterOk = true},
    {.kind = 17, .name = "Tester 17",
     .procedure = TesterParams{},
     .entryString = "TESTER17-ISP-GO!"},
    {.kind = 18, .name = "Tester 18",
     .procedure = SingleStringParams{.code = kBaud57600, .restartCode = kBaud19200, .speedWord = 0xFFF3, .reopenBeforeMark = true},
     .entryString = "TESTER18-ISP-RUN"},
    {.kind = 19, .name = "LCD keypad 19",
     .procedure = TripleAttemptParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2, .fallbacks = true, .fallbackKind = 9},
     .entryString = "L\xFF" "C\xFF" "D\xFF" "K\xFF" "K\xFF" "P\xFF" "1\xFF" "9\xFF"},
    {.kind = 20, .name = "Receiver card 20 (SIA)",
     .procedure = CardBusParams{.request = "RQS", .reply = "iss", .restartCode = kBaud19200, .normalCode = kBaud57600},
     .cardAddressAfterOk = true},
    {.kind = 21, .name = "LCD keypad 21",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud4800, 0xDB00, 'N'}}}},
     .entryString = "K\xFF" "P\xFF" "D\xFF" "2\xFF" "1\xFF" "I\xFF" "S\xFF" "P\xFF",
     .speedSetup = SpeedSetup{.line = "Setting up RS 6400 bps", .speed = kSpeedSettings[0], .baudCode = kBaud6400},
     .pauseAfterRestart = true},
    {.kind = 22, .name = "LCD keypad 22",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud38400, 0xC000, 'N'}}}},
     .entryString = "K\xFF" "P\xFF" "D\xFF" "2\xFF" "2\xFF" "I\xFF" "S\xFF" "P\xFF",
     .pauseAfterRestart = true},
    {.kind = 23, .name = "LED keypad 23",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud38400, 0xC000, 'N'}}}},
     .entryString = "L\xFF" "E\xFF" "D\xFF" "2\xFF" "3\xFF" "I\xFF" "S\xFF" "P\xFF",
     .pauseAfterRestart = true},
    {.kind = 24, .name = "Telephone module 24",
     .procedure = HexFrameParams{},
     .entryString = "I4"},
    {.kind = 25, .name = "GSM module 25 (GM47)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-GM47-ISP-M12",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 26, .name = "GSM module 26 (GS64)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-GS64-ISP-M26",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 27, .name = "GSM module 27 (SIM300)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-S300-ISP-M27",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 28, .name = "GSM module 28 (Enabler-II G)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-EN2G-ISP-M28",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 29, .name = "GSM module 29 (LEON-G100)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-LEON-ISP-M29",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 30, .name = "GSM module 30 (LEON-G100)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-LEON-ISP-M30",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 31, .name = "Tester 31",
     .procedure = TesterParams{},
     .entryString = "TESTER31-ISP-GO!"},
    {.kind = 32, .name = "Tester 32",
     .procedure = TesterParams{},
     .entryString = "TESTER32-ISP-GO!"},
    {.kind = 33, .name = "GSM module 33 (SIM300)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-S300-ISP-M33",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 34, .name = "GSM module 34 (Enabler-II G)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-EN2G-ISP-M34",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 35, .name = "Keypad 35",
     .procedure = MultiSpeedParams{.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}},
     .entryString = std::string_view("\x9A\x0E\x35\xC3\x5A\xA5\x01\x80\x7F\x33\xCC\x10\xE7\x42", 14)},
    {.kind = 36, .name = "GSM module 36 (GM47, W78E365)", .caption = "GSM module 25 (GM47)", .chipNote = " (W78E365)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-W78E-ISP-M36",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 37, .name = "GSM module 37 (LEON-G100)",
     .procedure = SpeedScanParams{.pauseMode = true},
     .entryString = "GSM-LEON-ISP-M37",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .everyPage = true, .verifyWithC = true, .defaultSettings = true},
    {.kind = 40, .name = "GSM module 40 (SIM300)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-S300-ISP-M40",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .moduleUpdate = true, .defaultSettings = true},
    {.kind = 41, .name = "GSM module 41 (Enabler-II G)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-EN2G-ISP-M41",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 42, .name = "GSM module 42 (LEON)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-LEON-ISP-M42",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .moduleUpdate = true, .defaultSettings = true},
    {.kind = 44, .name = "Panel board 44 (revision 4)",
     .procedure = ServiceFunctionParams{.code = kBaud9600, .restartCode = kBaud19200, .openEndedWithRestart = true},
     .servicePrompt = "Enter service mode and run service function 244",
     .generationLetter = true},
    {.kind = 45, .name = "Panel board 45 (revision 5)",
     .procedure = ServiceFunctionParams{.code = kBaud38400, .restartCode = kBaud19200},
     .servicePrompt = "Enter service mode and run service functions  11, 12, 13, 15  in this order",
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFF3, .baudCode = kBaud57600},
     .noChecksumMix = true},
    {.kind = 46, .name = "Two-channel oscilloscope 46",
     .procedure = CharByCharParams{.code = kBaud38400, .restartCode = kBaud9600, .speedWord = 0xFFF6},
     .entryString = "SIREN46-ISP-START!"},
    {.kind = 47, .name = "Tester 47",
     .procedure = SingleStringParams{.code = kBaud19200, .restartCode = kBaud9600, .speedWord = 0xFFEC, .appendKindByte = true},
     .entryString = "TESTER-ISP-KIND"},  // followed by the kind byte itself (47 or 48)
    {.kind = 48, .name = "Tester 48",
     .procedure = SingleStringParams{.code = kBaud19200, .restartCode = kBaud9600, .speedWord = 0xFFEC, .appendKindByte = true},
     .entryString = "TESTER-ISP-KIND"},
    {.kind = 49, .name = "Serial interface module 49",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud4800, 0xDB00, 'N'}, {kBaud19200, 0xC900, 'N'}}}, .stepCount = 2},
     .entryString = "M\xFF" "S\xFF" "4\xFF" "9\xFF" "I\xFE" "S\xFE" "P\xFE" "!\xFE",
     .speedSetup = SpeedSetup{.line = "Setting up RS 19200 bps", .speed = kSpeedSettings[1], .baudCode = kBaud19200},
     .extraErase = true},
    {.kind = 50, .name = "Ethernet module 50",
     .procedure = EthernetParams{},
     .entryString = "\xFF\xFF\xFF\xFF" "ETHM50" "ISP" "\x01\x10\x02",
     .settingsLoss = true},
    {.kind = 51, .name = "Control panel 51",
     .procedure = KeyExchangeParams{.call = { .directCode = kBaud19200, .exchangeCode = kBaud57600, .direct = When::WithRestart, .noFinalTimeout = When::WithRestart}},
     .servicePrompt = "Power off and next power on the device"},
    {.kind = 52, .name = "LCD keypad 52",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud4800, 0xDB00, 'N'}}}},
     .entryString = "K\xFF" "P\xFF" "D\xFF" "5\xFF" "2\xFF" "I\xFF" "S\xFF" "P\xFF",
     .speedSetup = SpeedSetup{.line = "Setting up RS 38400 bps", .speed = kSpeedSettings[2], .baudCode = kBaud38400},
     .pauseAfterRestart = true},
    {.kind = 53, .name = "Control panel 53",
     .procedure = wireless_rows::Challenged(),
     .servicePrompt = "Enter service mode and run service function 09",
     .powerCycle = true, .fullAutoRestart = true},
    {.kind = 54, .name = "Control panel 54",
     .procedure = wireless_rows::Challenged(),
     .servicePrompt = "Enter service mode and run service function 09",
     .powerCycle = true, .fullAutoRestart = true},
    {.kind = 55, .name = "Control panel 55",
     .procedure = wireless_rows::Challenged(),
     .servicePrompt = "Enter service mode and run service function 09",
     .powerCycle = true, .fullAutoRestart = true},
    {.kind = 56, .name = "LCD keypad 56 (W78E365)", .caption = "LCD keypad 19", .chipNote = " (W78E365)",
     .procedure = TripleAttemptParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2},
     .entryString = "L\xFF" "C\xFF" "D\xFF" "K\xFF" "K\xFF" "P\xFF" "5\xFF" "6\xFF"},
    {.kind = 57, .name = "Synoptic board 57 (W78E365)", .caption = "Synoptic board 6", .chipNote = " (W78E365)",
     .procedure = BothModeStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2},
     .entryString = "S\xFF" "Y\xFF" "N\xFF" "O\xFF" "P\xFF" "T\xFF" "I\xFF" "Q\xFF",
     .randomPair = true},
    {.kind = 58, .name = "LCD keypad 58 (W78E365)", .caption = "LCD keypad 1", .chipNote = " (W78E365)",
     .procedure = SingleStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2, .drainAfterRestartOpen = true},
     .entryString = "ISP-LCDKEYPAD-0Z",  // differs from kind 1 only in its last character
     .speedIncrease = SpeedIncrease{.speedWord = 0xFFF6, .baudCode = kBaud38400}},
    {.kind = 59, .name = "Receiver card 59", .listText = "Receiver card 14", .caption = "Receiver card 14",
     .procedure = CardBusParams{.request = "RQA", .reply = "isa", .restartCode = kBaud115200, .normalCode = kBaud115200}},
    {.kind = 60, .name = "Receiver card 60", .listText = "Receiver card 15", .caption = "Receiver card 15",
     .procedure = CardBusParams{.request = "RQB", .reply = "isb", .restartCode = kBaud115200, .normalCode = kBaud115200}},
    {.kind = 61, .name = "GSM module 61 (SIM300, W78E365)", .caption = "GSM module 27 (SIM300)", .chipNote = " (W78E365)",
     .procedure = SpeedScanParams{},
     .entryString = "GSM-W78E-ISP-M61",
     .speedIncrease = SpeedIncrease{.speedWord = 0xDD0F, .baudCode = kBaud57600},
     .defaultSettings = true},
    {.kind = 62, .name = "Ethernet module 62",
     .procedure = EthernetParams{},
     .entryString = "\xFF\xFF\xFF\xFF" "ETHM62" "ISP" "\x01\x10\x03"},
    {.kind = 63, .name = "Interface module 63",
     .procedure = KeyExchangeParams{.stringWithoutRestart = true},
     .entryString = "STM8-KEYPAD-ISP3",  // without RestartEntry, no speed pair
     .powerCycle = true},
    {.kind = 64, .name = "Monitoring station 64",
     .procedure = KeyExchangeParams{.stringWithoutRestart = true},
     .entryString = "STM8-KEYPAD-ISP4",
     .powerCycle = true},
    {.kind = 65, .name = "Dialer 65",
     .procedure = MultiSpeedParams{.restartCode = kBaud19200, .steps = {{{kBaud9600, 0xFFB2, 'N'}}}},
     .entryString = "K\xFF" "P\xFF" "D\xFF" "6\xFF" "5\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {.kind = 66, .name = "LCD terminal 66",
     .procedure = SingleStringParams{.code = kBaud38400, .restartCode = kBaud9600, .speedWord = 0xFFF6, .drainAfterRestartOpen = true},
     .entryString = "T\xFF" "E\xFF" "R\xFF" "M\xFF" "6\xFF" "6\xFF" "G\xFF" "O\xFF"},
    {.kind = 67, .name = "Transmitter module 67 (STM8S105/205/207)", .caption = "Transmitter module 67", .chipNote = " (STM8S105)",
     .procedure = wireless_rows::Text1200("WLS67-ISP-ENTR"),
     .powerCycle = true},
    {.kind = 68, .name = "Station 68",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 69, .name = "Station 69",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 70, .name = "Station 70",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 71, .name = "Station 71",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 72, .name = "Control panel for station 68",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 73, .name = "Control panel for station 69",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 74, .name = "Control panel for station 70",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 75, .name = "Control panel for station 71",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 76, .name = "GPRS module 76",
     .procedure = wireless_rows::FfRun(kBaud115200),
     .powerCycle = true},
    {.kind = 77, .name = "GPRS module 77",
     .procedure = wireless_rows::FfRun(kBaud115200),
     .powerCycle = true},
    {.kind = 78, .name = "Control panel 78",
     .procedure = wireless_rows::FfRun(kBaud115200),
     .powerCycle = true},
    {.kind = 79, .name = "Radio repeater 79",
     .procedure = wireless_rows::FfRun(kBaud9600),
     .powerCycle = true, .fullAutoRestart = true},
    {.kind = 80, .name = "Expander module 80",
     .procedure = wireless_rows::Plain(kBaud115200),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 81, .name = "Keypad 81",
     .procedure = wireless_rows::Plain(kBaud4800, FirstWait::FullAutoOnly),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 82, .name = "Keypad 82",
     .procedure = wireless_rows::Plain(kBaud4800, FirstWait::FullAutoOnly),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 83, .name = "Expander module 83",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 84, .name = "Radio tester 84",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 85, .name = "Indoor siren 85",
     .procedure = wireless_rows::Challenged(),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 86, .name = "Telephone module 86 (W78E365)", .caption = "Telephone module 24", .chipNote = " (W78E365)",
     .procedure = HexFrameParams{},
     .entryString = "I8"},
    {.kind = 87, .name = "Voice module 87 (board revision 1.1)",
     .procedure = wireless_rows::Usb(/*statusLines=*/true),
     .usbMessage = {'I', 'S', 'P', 'U', '8', '7'}},
    {.kind = 88, .name = "Wireless 230V AC controller 88",
     .procedure = wireless_rows::Plain(kBaud115200),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 89, .name = "Transmitter module 89 (STM8S103)", .caption = "Transmitter module 67", .chipNote = " (STM8S103)",
     .procedure = wireless_rows::Text1200("WLS89-ISP-ENTR"),
     .powerCycle = true},
    {.kind = 90, .name = "Wireless LCD keypad 90",
     .procedure = wireless_rows::Text4800("W\xFF" "9\xFF" "0\xFF" "I\xFF" "S\xFF" "P\xFF" "G\xFF" "O\xFF"),
     .powerCycle = true,
     .speedSetup = SpeedSetup{.line = "Setting up RS 115200 bps", .speed = kSpeedSettings[3], .baudCode = kBaud115200}},
    {.kind = 91, .name = "Wireless controller module 91",
     .procedure = WirelessParams{.preStep = PreStep::FfPair, .preStepCode = kBaud9600, .wakeString = kWakeString91, .exchange = wireless_rows::Exchange(kBaud9600, FirstWait::UnlessRestartAttended)},
     .powerCycle = true},
    {.kind = 92, .name = "KNX module 92",
     .procedure = MultiSpeedParams{.restartCode = kBaud4800, .steps = {{{kBaud19200, 0xC900, 'E'}, {kBaud4800, 0xDB00, 'E'}}}, .stepCount = 2},
     .entryString = "M\xFF" "S\xFF" "9\xFF" "2\xFF" "I\xFE" "S\xFE" "P\xFE" "!\xFE",
     .speedSetup = SpeedSetup{.line = "Setting up RS 19200 bps", .speed = kSpeedSettings[1], .baudCode = kBaud19200},
     .extraErase = true},
    {.kind = 93, .name = "LCD keypad 93 (STM8S105)", .caption = "LCD keypad 21",
     .procedure = wireless_rows::Text4800("W\xFF" "9\xFF" "3\xFF" "I\xFF" "S\xFF" "P\xFF" "G\xFF" "O\xFF"),
     .powerCycle = true},
    // Behind a relay: the port stays at 115200 bit/s for the wake-up.
    {.kind = 94, .name = "Wireless module 94",
     .procedure = WirelessParams{.relayControl = kRelayPassKind94, .preStep = PreStep::FfPair, .wakeString = kWakeString91, .exchange = wireless_rows::Exchange(kBaud115200, FirstWait::UnlessRestartAttended)},
     .relayChannel = 0x01,
     .powerCycle = true, .directOption = true},
    {.kind = 95, .name = "Wireless control panel 95",
     .procedure = WirelessParams{.relayControl = kRelayPassKind95, .challenge = true, .challengeTimeoutMs = 25000, .answerByChar = true, .exchange = wireless_rows::Exchange(kBaud115200, FirstWait::UnlessRestartAttended)},
     .relayChannel = 0x03,
     .servicePrompt = "Enter service mode and run service function 09",
     .powerCycle = true, .fullAutoRestart = true},
    {.kind = 96, .name = "Wireless voice module 96",
     .procedure = wireless_rows::Usb(),
     .usbMessage = {'I', 'S', 'P', 'U', '9', '6'}},
    {.kind = 97, .name = "Device 97",
     .procedure = wireless_rows::Plain(kBaud4800, FirstWait::FullAutoOnly),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 98, .name = "Voice module 98",
     .procedure = wireless_rows::Usb(),
     .usbMessage = {'I', 'S', 'P', 'U', '9', '8'}},
    {.kind = 99, .name = "Wireless Ethernet/GSM module 99",
     .procedure = RelayParams{ .control = kRelayPassKind99, .restartControl = kRelayRestartKind99, .multiSpeed = {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}}},
     .entryString = "RELAY-MOD99-ISP!",  // after the relay passes the module's traffic
     .relayChannel = 0x02,
     .directOption = true},
    {.kind = 100, .name = "GPRS/Ethernet module 100",
     .procedure = MultiSpeedParams{.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x0A2E, 'N'}}}},
     .entryString = "AT+ISPBOOT=100;+CFUN\r\n"},
    {.kind = 101, .name = "Interface module 101",
     .procedure = wireless_rows::Plain(kBaud9600, FirstWait::FullAutoOnly),
     .powerCycle = true, .forcedRestart = true},
    {.kind = 102, .name = "Ethernet module 102",
     .procedure = MultiSpeedParams{.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x0A2E, 'N'}}}},
     .entryString = "AT+ISPBOOT=102;+CFUN\r\n"},
    {.kind = 103, .name = "Keypad 103",
     .procedure = MultiSpeedParams{.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}},
     .entryString = std::string_view("\x9A\x0E\x35\xC3\x5A\xA5\x01\x80\x7F\x33\xCC\x10\x67\x24", 14)},
    // Kinds 254 and 255 open the same speed in both modes.
    {.kind = 254, .name = "Other 24MHz device",
     .procedure = SingleStringParams{.code = kBaud19200, .restartCode = kBaud19200, .speedWord = 0xFFD9},
     .entryString = "O\xFF" "T\xFF" "H\xFF" "2\xFF" "4\xFF" "M\xFF" "H\xFF" "Z\xFF"},
    {.kind = 255, .name = "Other 12MHz device",
     .procedure = SingleStringParams{.code = kBaud9600, .restartCode = kBaud9600, .speedWord = 0xFFD9},
     .entryString = "O\xFF" "T\xFF" "H\xFF" "1\xFF" "2\xFF" "M\xFF" "H\xFF" "Z\xFF"},
};
// clang-format on

constexpr std::array<KindRow, std::size(kWritten)> WithNames() {
  // The size comes from kWritten, so a row added there needs no count changed here. Each element
  // starts as a default KindRow and is then overwritten whole.
  std::array<KindRow, std::size(kWritten)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // This copies the row's views and spans, not the bytes behind them. That is sound because they
    // refer to string literals and to constexpr arrays at namespace scope, which live as long as
    // the program. A row must not be given a view of anything shorter-lived.
    rows[i] = kWritten[i];
    // Only an empty text is replaced. Kind 59 keeps its written list text "Receiver card 14",
    // while kind 36 has none and is listed by its full name, "GSM module 36 (GM47, W78E365)".
    if (rows[i].listText.empty()) rows[i].listText = rows[i].name;
    // The caption falls back to the name, not to the list text, so a row that wants the same
    // special wording in both places has to write it twice, as kinds 59 and 60 do. An empty
    // chipNote stays empty, because there an empty text means that nothing is appended.
    if (rows[i].caption.empty()) rows[i].caption = rows[i].name;
  }
  // From here on code should read kKinds rather than kWritten: only these copies are sure to have
  // a list text and a caption wherever they have a name.
  return rows;
}
}  // namespace kind_rows

// The defined kinds in code order.
inline constexpr auto kKinds = kind_rows::WithNames();

namespace kind_rows {
// This value can't collide with a real position. Kinds are single bytes, each used once and none
// 0, so there can be at most 255 rows, at positions 0 to 254. It is a position marker and has
// nothing to do with kind 255, whose row stands at position 101.
inline constexpr std::uint8_t kNoRow = 0xFF;
// Index of the row of each kind byte, or kNoRow.
constexpr std::array<std::uint8_t, 256> MakeIndex() {
  // There is one entry for each value a byte can take, so a lookup by std::uint8_t needs no range
  // check.
  std::array<std::uint8_t, 256> index{};
  // The fill has to come before the loop. The braces above leave zeros, and zero is a real
  // position: without the fill every undefined kind would be taken for the first row, kind 1.
  index.fill(kNoRow);
  // Positions and kind numbers drift apart wherever the numbering has a gap. Kind 37 is at
  // position 36, and since 38 and 39 have no row, kind 40 is at position 37. A kind written twice
  // would leave only its later position here, which InCodeOrder rules out below. The same rule
  // keeps the narrowing cast from losing anything.
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    index[kKinds[i].kind] = static_cast<std::uint8_t>(i);
  return index;
}
// The index is computed from kKinds by the compiler, so kKinds has to be defined first; that is
// why this namespace is closed above and opened again here. As a constant it is also ready before
// any run-time initialisation and can be used in the static_asserts at the end.
inline constexpr auto kIndex = MakeIndex();
// What an undefined kind (0 among them) is: no entry, no flags.
inline constexpr KindRow kUndefined{};
}  // namespace kind_rows

// The row of a defined kind, or nullptr.
constexpr const KindRow* FindKind(std::uint8_t kind) {
  // Any argument is allowed, including 0 and the unused numbers, because the index covers all 256
  // byte values.
  const std::uint8_t i = kind_rows::kIndex[kind];
  // Kind 43 has no row, so its entry is still kNoRow and the result is nullptr; kind 44 has entry
  // 40 and gives &kKinds[40]. The marker must be tested before it is used as a subscript, since it
  // lies past the last row. The pointer refers to the constant table, stays valid for the whole
  // program and must not be freed.
  return i == kind_rows::kNoRow ? nullptr : &kKinds[i];
}
// The row of `kind`; an empty row (no names, no flags) for an undefined kind.
constexpr const KindRow& RowOf(std::uint8_t kind) {
  // For callers that only read texts or flags and are content with empty ones. Where it matters
  // whether the kind exists at all, FindKind is the one to ask.
  const KindRow* row = FindKind(kind);
  // Both results are constants with static storage, so the reference can be kept. Two things about
  // kUndefined can mislead: its `kind` is 0, not the number asked for, and its default `procedure`
  // is the variant's first alternative, so Uses<SingleStringParams>() is true for it although it
  // stands for no entry at all.
  return row ? *row : kind_rows::kUndefined;
}

// Whether `kind`'s row uses the procedure whose parameters are `Params`.
template <typename Params>
constexpr bool EntryUses(std::uint8_t kind) {
  // Goes through FindKind instead of RowOf on purpose. The empty row holds a default
  // SingleStringParams, so with RowOf an undefined kind such as 0 would seem to use the
  // single-string procedure.
  const KindRow* row = FindKind(kind);
  // The null test has to stand first; it turns an undefined kind into false for every `Params`.
  // The procedure is told by the type the variant holds, so `Params` must be one of the
  // alternatives of EntryParams or this does not compile.
  return row && row->Uses<Params>();
}

// The entry string of `kind`, or an empty view when the kind has none.
constexpr std::string_view EntryStringOf(std::uint8_t kind) {
  // An empty view does not mean that the kind is undefined or sends nothing: wireless boards keep
  // their text in wakeString, card-bus kinds in their request, and USB boards in usbMessage. The
  // view can hold bytes that are no text, as for kind 10, so go by its size. For kinds 47 and 48
  // it holds 15 characters without the kind byte that follows them.
  return RowOf(kind).entryString;
}
// A USB board's order; empty for a kind that is no USB board.
constexpr std::span<const std::uint8_t> UsbEntryMessageOf(std::uint8_t kind) {
  // `row` must stay a reference. The span returned below points into it, and with a local copy it
  // would refer to memory that is gone once the function returns.
  const KindRow& row = RowOf(kind);
  // Without this test other kinds would yield six zero bytes instead of an empty span, because
  // each row has the array whether or not it is used. It also covers undefined kinds, whose empty
  // row holds no UsbParams.
  if (!row.Uses<UsbParams>()) return {};
  // The span is six bytes long for each USB board, for example 'I', 'S', 'P', 'U', '8', '7' for
  // kind 87. The channel byte of the envelope is not part of it; that is kUsbChannel.
  return row.usbMessage;
}
// The relay channel of `kind`, 0 for a kind without a relay.
constexpr std::uint8_t RelayChannelOf(std::uint8_t kind) {
  // Kind 94 gives 1, kind 99 gives 2 and kind 95 gives 3. USB boards give 0 even though their
  // order travels in an envelope, because no relay stands in front of them. Zero is free to mean
  // "no relay" since channel 0 addresses the relay itself, never a board behind it.
  return RowOf(kind).relayChannel;
}
// Whether the link of `kind` travels in hex frames.
constexpr bool HexFramed(std::uint8_t kind) {
  // The framing has no flag of its own but follows from the procedure, which today means kinds 24
  // and 86. A row that is given HexFrameParams therefore changes its entry and its framing
  // together.
  return EntryUses<HexFrameParams>(kind);
}

// Whether the row's procedure sends its kind's entry string.
constexpr bool NeedsEntryString(const KindRow& row) {
  // These procedures get what they send from elsewhere or send no order: the user starts the
  // service function by hand, the handshake uses the constants kHandshakeRequest and
  // kHandshakePrefix, and card-bus, wireless and USB rows carry their own request, wake text or
  // message. EveryRowComplete refuses an entry string in such a row.
  if (row.Uses<ServiceFunctionParams>() || row.Uses<HandshakeParams>() ||
      row.Uses<CardBusParams>() || row.Uses<WirelessParams>() || row.Uses<UsbParams>())
    return false;
  // This procedure can go either way. Kinds 63 and 64 set stringWithoutRestart and have a string
  // for the entry without RestartEntry; kind 51 leaves it off and has none. Get is only valid
  // after the Uses test, as std::get throws when the variant holds another alternative.
  if (row.Uses<KeyExchangeParams>()) return row.Get<KeyExchangeParams>().stringWithoutRestart;
  // A procedure type that is not named above counts as sending the string, so rows using a newly
  // added one must have an entry string until it is listed there. The answer is meant for defined
  // rows: the empty row also ends up here, though its string is empty.
  return true;
}

// The "$" lines that restore the default settings of a freshly programmed module, and the
// answers its program gives.
struct DefaultSettingsLines {
  // The line ending is part of the text here and in the other complete lines, so a sender must not
  // add another one, and a comparison with a received line has to include it.
  std::string_view greeting = "$029D\r\n";
  std::string_view greetingAnswer = "$8295\r\n";
  std::string_view restore = "$0FFF009D\r\n";
  // This has no line ending because it is a prefix, to be compared with the beginning of an answer
  // and not with the whole of it. It must stay the beginning of `restored`: a line such as
  // "$8F01\r\n" would match this one but not that one.
  std::string_view restoredStart = "$8F";  // the answer to `restore` starts so
  // The complete answer, seven characters with its line ending. Its first three are
  // `restoredStart`, so the two have to be changed together.
  std::string_view restored = "$8F00\r\n";
};
// The empty braces leave each member at the initialiser given in the struct, which makes those
// literals the single place to edit.
inline constexpr DefaultSettingsLines kDefaultSettingsLines{};

namespace kind_rows {
// One comparison of neighbours proves two things: the rows ascend, and no kind occurs twice, since
// equal neighbours fail as well. MakeIndex needs the kinds to be unique, and CatalogueKindsText
// needs the order, because it finds runs such as "44 to 103" by looking for a next row whose kind
// is one higher.
constexpr bool InCodeOrder() {
  // Starts at 1 because each row is compared with the one before it. Gaps are allowed: 42 followed
  // by 44 passes, while 44 followed by 44 or by 43 fails.
  for (std::size_t i = 1; i < kKinds.size(); ++i)
    if (kKinds[i - 1].kind >= kKinds[i].kind) return false;
  // With the order established, the first row has the smallest kind, so testing it alone shows
  // that none is 0. Zero has to stay free: it is the `kind` of the empty row, and in
  // takesProgramOf it means that there is no such kind.
  return kKinds.front().kind != 0;
}
// Checks what the types can't express: that the optional parts of a row fit the procedure it
// holds. It runs in the compiler and stops at the first mismatch without saying which row it was,
// so adding rows one at a time makes a failure easy to place. A rule for a new field or procedure
// belongs here.
constexpr bool EveryRowComplete() {
  // Walks the finished rows, not the written ones, so list text and caption need no test of their
  // own: WithNames has filled them from the name, which is tested first.
  for (const auto& row : kKinds) {
    if (row.name.empty()) return false;
    // A row written without its procedure holds a single string at no speed.
    if (row.Uses<SingleStringParams>() && row.Get<SingleStringParams>().code == 0) return false;
    // Both sides are bool, so this demands agreement in both directions. A kind 3 without its
    // string fails as true against false, and a kind 7 with a string fails as false against true,
    // since the handshake would never send it. Kind 51 passes with false on both sides.
    if (NeedsEntryString(row) != !row.entryString.empty()) return false;
    // Only the main request and its reply are required. The alternative pair may be empty, as for
    // kind 14; kind 15 is the one that fills it.
    if (row.Uses<CardBusParams>() &&
        (row.Get<CardBusParams>().request.empty() || row.Get<CardBusParams>().reply.empty()))
      return false;
    // A wake text is required only where a pre-step would send it. Kind 53 has PreStep::None and
    // passes without one; kind 91 has PreStep::FfPair and needs its kWakeString91.
    if (row.Uses<WirelessParams>() && row.Get<WirelessParams>().preStep != PreStep::None &&
        row.Get<WirelessParams>().wakeString.empty())
      return false;
    // Six zero bytes stand for "no message" here, so a real order must have at least one byte that
    // is not zero. The test works both ways: a USB row without a message fails, and so does a
    // message in a row of another procedure.
    if (row.Uses<UsbParams>() != (row.usbMessage != std::array<std::uint8_t, 6>{})) return false;
    // A kind has a relay channel exactly when its row talks to a relay.
    if (Relayed(row) != (row.relayChannel != 0)) return false;
    // The receiver cards that show their address after "ok" are card-bus kinds.
    if (row.cardAddressAfterOk && !row.Uses<CardBusParams>()) return false;
    // Rows are found by index here: a sanitizer build takes no address test for a constant.
    if (row.Uses<TripleAttemptParams>() && row.Get<TripleAttemptParams>().fallbacks) {
      // For kind 19 this is 9, whose row is at position 8 and has an entry string, so the row
      // passes. Kind 56 uses the same procedure with `fallbacks` off and doesn't get here, which
      // is why its fallbackKind can stay 0.
      const std::uint8_t fallback = row.Get<TripleAttemptParams>().fallbackKind;
      // The order of the two tests matters. For a kind without a row the index gives kNoRow, and
      // using that as a subscript would reach past the end of kKinds; the first test ends the
      // expression before that happens.
      if (kIndex[fallback] == kNoRow || kKinds[kIndex[fallback]].entryString.empty())
        return false;
    }
    // Kind 14 names 15, which has a row, so it passes. The relation is one-way: the row of kind 15
    // leaves the field at 0 and so does not take the program of kind 14.
    if (row.takesProgramOf != 0 && kIndex[row.takesProgramOf] == kNoRow) return false;
    // The speed command's speed is the port's new speed.
    if (row.speedSetup &&
        row.speedSetup->speed.bitsPerSecond != BaudBitsPerSecond(row.speedSetup->baudCode))
      return false;
  }
  // Reached only when all rows have passed, including the speed comparison just above. For kind 21
  // that is 6400 in the setting against 115200 / 18 = 6400 from its baud code, and for kind 52 it
  // is 38400 against 115200 / 3. Changing only one of the two values in a row stops the build.
  return true;
}
}  // namespace kind_rows

// The asserts stand at the end because they need kKinds, kIndex and NeedsEntryString to be
// defined. They are evaluated wherever this header is included, so a wrong row stops the build and
// never has to be handled at run time.
static_assert(kind_rows::InCodeOrder(), "kind rows in code order, each kind once, none 0");
// One message serves all the checks of EveryRowComplete, so it can only list the candidates.
// Extend the text when a check is added there.
static_assert(kind_rows::EveryRowComplete(),
              "a kind row lacks a name, a procedure, or the string, message, wake text, relay or "
              "card-bus request its procedure sends");

}  // namespace isp::device
