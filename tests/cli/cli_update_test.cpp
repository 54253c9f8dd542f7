// Tests of korvane-cli update.
