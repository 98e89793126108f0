#pragma once
#include <string>
#include <string_view>

// Status 1: converted; 2: input longer than 10,485,759 characters; 0: conversion failed.
int WideToAnsi(std::u16string_view wide, std::string* ansi);
int AnsiToWide(std::string_view ansi, std::u16string* wide);
