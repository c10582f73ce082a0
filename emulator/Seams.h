#pragma once
// Installers of the emulated platform seams other than HID. Emulator::install() calls each
// with itself and uninstall() with nullptr, which puts the real provider back.

namespace tarvix::emu {

class Emulator;

void installEmulatedDeviceList(Emulator* emulator);
void installEmulatedUsb(Emulator* emulator);
void installEmulatedMedia(Emulator* emulator);

}  // namespace tarvix::emu
