// Tests of korvane-cli fetch.
