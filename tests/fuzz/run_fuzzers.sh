#!/usr/bin/env bash
echo "no fuzzers yet"
