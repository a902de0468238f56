// The frame's kind is in its address: frame.html#<kind>.
runProbe(decodeURIComponent(window.location.hash.slice(1)));
