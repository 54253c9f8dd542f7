// Tests of korvane-cli extract.
