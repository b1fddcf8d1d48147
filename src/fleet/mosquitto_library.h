#pragma once
// libmosquitto is set up once per process (mosquitto_lib_init) before its first client, and left
// set up: its clean-up is not safe while another thread may still use it.
namespace ostrel::fleet {

void UseMosquittoLibrary();

}  // namespace ostrel::fleet
